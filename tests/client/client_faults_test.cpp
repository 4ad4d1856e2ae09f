// A server that misbehaves or goes away: receiver events, certificates, broken packets, a
// stalled receiver, a dropped connection and texts the client must ignore. Whatever
// happens, the status tells it, nothing hangs, and stop stays prompt.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"
#include "support/hostile_server.h"

namespace client_test {
namespace {

using quorvan_net::ClientState;
using Status = ClientHarness::Status;
namespace text = quorvan_net::session_text;

constexpr auto kPromptStop = std::chrono::seconds(5);

struct ReceiverEvent {
    const char* command;
    const char* message;
};

class ClientEventTest : public ClientSimTest, public ::testing::WithParamInterface<ReceiverEvent> {};

TEST_P(ClientEventTest, ReceiverEventEndsTheSessionWithItsMessage) {
    startSim();
    ClientHarness c;
    c.start(sim->port(), fullBand());
    ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
    const std::string command = std::string(GetParam().command) + " " + kSerial;
    ASSERT_EQ(sim->command(command), "ok " + command);
    ASSERT_TRUE(c.waitForState(ClientState::kFailed)) << c.status().message;
    EXPECT_EQ(c.status().message, GetParam().message);
    EXPECT_LT(timedStop(c.client), kPromptStop);
    EXPECT_EQ(c.status().state, ClientState::kFailed);
}

INSTANTIATE_TEST_SUITE_P(Events, ClientEventTest,
                         ::testing::Values(ReceiverEvent{"unplug", text::kUnplugged},
                                           ReceiverEvent{"fail", text::kFailedOnServer}),
                         [](const ::testing::TestParamInfo<ReceiverEvent>& info) {
                             return std::string(info.param.command);
                         });

TEST_F(ClientSimTest, UntrustedCertificateFailsWithItsFingerprintAndStreamsOncePinned) {
    startSim();
    ASSERT_FALSE(sim->fingerprint().empty());
    ClientHarness c;
    const auto link = loopbackLink(sim->port(), "", true);
    c.start(link, fullBand());
    ASSERT_TRUE(c.waitForState(ClientState::kFailed));
    Status s = c.status();
    EXPECT_EQ(s.certFingerprint, sim->fingerprint());
    EXPECT_EQ(s.message.rfind("certificate for 127.0.0.1 not trusted", 0), 0u) << s.message;
    EXPECT_EQ(c.frames(), 0u);

    c.start(link, fullBand(), sim->fingerprint());
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;
    s = c.status();
    EXPECT_EQ(s.state, ClientState::kStreaming);
    EXPECT_EQ(s.certFingerprint, "") << "a new start clears the old prompt";
    EXPECT_EQ(s.message, "");
}

// Every connection of a stream reads the description anew, and holds its stream address to the
// link as the probe does: a pinned https link's token never goes to a plain address it names.
TEST_F(ClientSimTest, AStreamNeverTakesItsTokenToAPlainAddressTheDescriptionNames) {
    net_test::HostileServer listener(net_test::HostilePlan{});
    const std::string named = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/iq";
    startSim({"--ws", named, "--token", "SECRET"});
    ClientHarness c;
    c.start(loopbackLink(sim->port(), "SECRET", true), fullBand(), sim->fingerprint());
    ASSERT_TRUE(c.waitForState(ClientState::kFailed)) << c.status().message;
    EXPECT_NE(c.status().message.find("refused the server's stream address " + named + ": not encrypted like the link"),
              std::string::npos)
        << c.status().message;
    EXPECT_TRUE(listener.visits().empty());
    EXPECT_FALSE(listener.received("SECRET"));
}

TEST_F(ClientSimTest, WrongPinFailsWithTheServersFingerprint) {
    startSim();
    ClientHarness c;
    c.start(loopbackLink(sim->port(), "", true), fullBand(),
            "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
    ASSERT_TRUE(c.waitForState(ClientState::kFailed));
    EXPECT_EQ(c.status().certFingerprint, sim->fingerprint());
}

// What the stream does after a fault while streaming.
enum class Outcome {
    kKeepsStreaming,  // no failure: the same stream goes on
    kFreshStart,      // packets failed: a fresh start, announced anew, and streaming again
    kFails,           // the session ends in state 5
};

struct Fault {
    const char* name;
    const char* command;
    const char* answer;
    const char* event;  // the simulator's line for it, or ""
    Outcome outcome;
};

class ClientFaultTest : public ClientSimTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ClientFaultTest, FaultLeavesTheRightStateAndStopStaysPrompt) {
    const Fault& k = GetParam();
    startSim();
    ClientHarness c;
    c.start(sim->port(), fullBand(10));
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command(k.command), k.answer);
    if (*k.event) {
        EXPECT_FALSE(sim->waitForLine(k.event, since).empty()) << k.event;
    }

    if (k.outcome == Outcome::kFails) {
        ASSERT_TRUE(c.waitForState(ClientState::kFailed));
        EXPECT_NE(c.status().message.find("closed"), std::string::npos) << c.status().message;
    } else {
        if (k.outcome == Outcome::kFreshStart) {
            EXPECT_TRUE(c.waitForFormats(2)) << "a fresh start announced";
        }
        // Still listening to requests; the new tuning lands in the stream behind the fault,
        // where the simulator says, and decoding must go well past it.
        const size_t tuned = sim->mark();
        c.setFrequency(100.1e6);
        EXPECT_TRUE(waitForReceiverField(kSerial, "rf", "100100000"));
        const std::string retuned = sim->waitForLine("retuned id=1 ", tuned);
        ASSERT_FALSE(retuned.empty()) << "the new tuning never reached the stream";
        // A fresh start's lost packets leave the client behind the simulator's count, never ahead.
        ASSERT_TRUE(c.waitForFrames(std::stoull(sim_test::lineField(retuned, "frames")) + 40000))
            << c.status().message;
        EXPECT_EQ(c.status().state, ClientState::kStreaming) << c.status().message;
        if (k.outcome == Outcome::kKeepsStreaming) {
            EXPECT_EQ(c.formats(), 1u) << "no packet failed";
        }
    }
    EXPECT_LT(timedStop(c.client), kPromptStop);
    EXPECT_EQ(c.status().state, k.outcome == Outcome::kFails ? ClientState::kFailed : ClientState::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClientFaultTest,
    ::testing::Values(Fault{"Corrupt", "corrupt 3", "ok corrupt 3", "corrupted id=1", Outcome::kFreshStart},
                      Fault{"Truncate", "truncate 3", "ok truncate 3", "truncated id=1", Outcome::kFreshStart},
                      Fault{"Stall", "stall 1500", "ok stall 1500", "stall ms=1500", Outcome::kKeepsStreaming},
                      Fault{"Garbage", "garbage", "ok garbage 1", "", Outcome::kKeepsStreaming},
                      Fault{"CloseAfter", "close-after 5", "ok close-after 5", "aborted id=1", Outcome::kFails}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace client_test
