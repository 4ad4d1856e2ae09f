// The relay's command lines: what each changes, and what is refused.
#include <gtest/gtest.h>

#include "relay_commands.h"

namespace {

using netns_test::Impairment;
using netns_test::RelayCommand;

// One accepted line, the directions it must name, and the Impairment expected after applying it to
// a default one.
struct Applied {
    const char* line;
    bool up, down;
    Impairment expected;
};

// Builds the expected Impairment by applying a captureless lambda, which converts to this function
// pointer, to a default one.
Impairment with(void (*change)(Impairment&)) {
    Impairment i;
    change(i);
    return i;
}

TEST(RelayCommands, EachSettingChangesItsFieldInTheNamedDirections) {
    // A line without a direction word changes both directions, and "up" or "down" limits it to
    // one. Rates take kbit, mbit or gbit, and extra spaces around words are accepted.
    const Applied cases[] = {
        {"delay 150 jitter 20", true, true, with([](Impairment& i) { i.delayMs = 150, i.jitterMs = 20; })},
        {"up loss 2", true, false, with([](Impairment& i) { i.lossPercent = 2; })},
        {"down reorder 12.5", false, true, with([](Impairment& i) { i.reorderPercent = 12.5; })},
        {"rate 8mbit queue 50", true, true, with([](Impairment& i) { i.rateBitsPerSecond = 8e6, i.queueMs = 50; })},
        {"rate 1.5gbit", true, true, with([](Impairment& i) { i.rateBitsPerSecond = 1.5e9; })},
        {"rate 640kbit", true, true, with([](Impairment& i) { i.rateBitsPerSecond = 640e3; })},
        {"blackhole on", true, true, with([](Impairment& i) { i.blackhole = true; })},
        {"  down   blackhole on  ", false, true, with([](Impairment& i) { i.blackhole = true; })},
    };
    for (const Applied& c : cases) {
        RelayCommand command;
        std::string error;
        ASSERT_TRUE(netns_test::parseRelayCommand(c.line, command, error)) << c.line << ": " << error;
        EXPECT_EQ(command.kind, RelayCommand::Kind::kChange) << c.line;
        EXPECT_EQ(command.up, c.up) << c.line;
        EXPECT_EQ(command.down, c.down) << c.line;
        // Applied to a default Impairment, so every field the line does not name must keep its
        // default and still match `expected`.
        Impairment result;
        command.change.applyTo(result);
        EXPECT_EQ(result.delayMs, c.expected.delayMs) << c.line;
        EXPECT_EQ(result.jitterMs, c.expected.jitterMs) << c.line;
        EXPECT_EQ(result.lossPercent, c.expected.lossPercent) << c.line;
        EXPECT_EQ(result.reorderPercent, c.expected.reorderPercent) << c.line;
        EXPECT_EQ(result.rateBitsPerSecond, c.expected.rateBitsPerSecond) << c.line;
        EXPECT_EQ(result.queueMs, c.expected.queueMs) << c.line;
        EXPECT_EQ(result.blackhole, c.expected.blackhole) << c.line;
    }
}

TEST(RelayCommands, UnnamedFieldsStayAndClearResetsAll) {
    Impairment impairment;
    impairment.delayMs = 40;
    impairment.blackhole = true;
    RelayCommand command;
    std::string error;
    // A change touches only the fields it names: the delay of 40 stays while loss and blackhole
    // change.
    ASSERT_TRUE(netns_test::parseRelayCommand("loss 3 blackhole off", command, error)) << error;
    command.change.applyTo(impairment);
    EXPECT_EQ(impairment.delayMs, 40);
    EXPECT_EQ(impairment.lossPercent, 3);
    EXPECT_FALSE(impairment.blackhole);
    // "rate off" sets the rate back to 0.
    ASSERT_TRUE(netns_test::parseRelayCommand("rate off", command, error)) << error;
    impairment.rateBitsPerSecond = 1e6;
    command.change.applyTo(impairment);
    EXPECT_EQ(impairment.rateBitsPerSecond, 0);
    // "clear" resets every field, here after a direction word.
    ASSERT_TRUE(netns_test::parseRelayCommand("up clear", command, error)) << error;
    command.change.applyTo(impairment);
    EXPECT_EQ(impairment.delayMs, 0);
    EXPECT_EQ(impairment.lossPercent, 0);
}

TEST(RelayCommands, StatsAndQuitAreTheirOwnKinds) {
    RelayCommand command;
    std::string error;
    ASSERT_TRUE(netns_test::parseRelayCommand("stats", command, error));
    EXPECT_EQ(command.kind, RelayCommand::Kind::kStats);
    ASSERT_TRUE(netns_test::parseRelayCommand("quit", command, error));
    EXPECT_EQ(command.kind, RelayCommand::Kind::kQuit);
}

TEST(RelayCommands, MalformedLinesAreRefusedWithAReason) {
    // Refused: an empty line, a direction alone, a missing, negative or non-numeric value, loss
    // above 100, a rate without a unit or a number, a rate of zero, an unknown setting or
    // direction, a repeated direction, and "stats" with an argument.
    for (const char* line : {"", "up", "delay", "delay -5", "delay ten", "loss 101", "rate 8", "rate mbit", "rate 0mbit",
                             "blackhole maybe", "delay 10 jitter", "speed 5", "sideways delay 5", "up up delay 5",
                             "stats now"}) {
        RelayCommand command;
        std::string error;
        EXPECT_FALSE(netns_test::parseRelayCommand(line, command, error)) << "'" << line << "' was taken";
        // Every refusal must also fill `error` with a reason.
        EXPECT_FALSE(error.empty()) << line;
    }
}

}  // namespace
