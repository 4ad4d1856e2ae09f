// Lines read from standard input while a stream runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_command/stream_control.h"
#include "stream_command/take_report.h"

namespace {

using stream_control::Command;
using Kind = stream_control::Command::Kind;

// Each row pairs an input line with the fields it must parse to and the text describe() must give
// back; the lna, grdb, agc and margin columns are compared only for the kind that uses them, so
// other rows carry 0, 40, 1, 0 without effect.
struct ValidLine {
    const char* line;
    Kind kind;
    double frequency;
    int lna, grdb, agc;
    int margin;
    const char* described;
};

// The tune rows show a bare number or a k, M or G suffix scaled by 1e3, 1e6 or 1e9 ("100.3M" gives
// 100300000), surrounding spaces, tabs and a trailing carriage return ignored, and the frequency
// described in plain hertz, so "tune 100.3M" and "tune 100300000" describe alike; gains takes 1
// for on, and blank or '#' lines parse to kNone with an empty description.
const ValidLine kValidLines[] = {
    {"tune 100300000", Kind::kTune, 100300000, 0, 40, 1, 0, "tune 100300000"},
    {"tune 100.3M", Kind::kTune, 100300000, 0, 40, 1, 0, "tune 100300000"},
    {"  tune\t433.92M  ", Kind::kTune, 433920000, 0, 40, 1, 0, "tune 433920000"},
    {"tune 1.2G\r", Kind::kTune, 1.2e9, 0, 40, 1, 0, "tune 1200000000"},
    {"tune 7100k", Kind::kTune, 7100000, 0, 40, 1, 0, "tune 7100000"},
    {"tune 0.25", Kind::kTune, 0.25, 0, 40, 1, 0, "tune 0.25"},
    {"gains 2 35 off", Kind::kGains, 0, 2, 35, 0, 0, "gains 2 35 off"},
    {"gains 0 59 on", Kind::kGains, 0, 0, 59, 1, 0, "gains 0 59 on"},
    {"gains 9 20 1", Kind::kGains, 0, 9, 20, 1, 0, "gains 9 20 on"},
    {"margin 0", Kind::kMargin, 0, 0, 40, 1, 0, "margin 0"},
    {"margin 26", Kind::kMargin, 0, 0, 40, 1, 26, "margin 26"},
    {"take", Kind::kTake, 0, 0, 40, 1, 0, "take"},
    {"stop", Kind::kStop, 0, 0, 40, 1, 0, "stop"},
    {"", Kind::kNone, 0, 0, 40, 1, 0, ""},
    {"   ", Kind::kNone, 0, 0, 40, 1, 0, ""},
    {"# a comment, tune 5", Kind::kNone, 0, 0, 40, 1, 0, ""},
};

// A row passes only if parseLine accepts it, the fields of its own kind match, and describe()
// gives the row's normalised text, so parsing and describing round-trip.
TEST(StreamControl, EveryValidLineGivesItsCommand) {
    for (const ValidLine& row : kValidLines) {
        SCOPED_TRACE(row.line);
        Command command;
        std::string error;
        // The error is streamed only when parsing fails, so a refused valid line shows its reason.
        ASSERT_TRUE(stream_control::parseLine(row.line, command, error)) << error;
        EXPECT_EQ(command.kind, row.kind);
        if (row.kind == Kind::kTune) {
            EXPECT_DOUBLE_EQ(command.frequency, row.frequency);
        }
        if (row.kind == Kind::kGains) {
            EXPECT_EQ(command.gains.lnaState, row.lna);
            EXPECT_EQ(command.gains.gainReduction, row.grdb);
            EXPECT_EQ(command.gains.agc, row.agc);
        }
        if (row.kind == Kind::kMargin) {
            EXPECT_EQ(command.margin, row.margin);
        }
        EXPECT_EQ(stream_control::describe(command), row.described);
    }
}

// Matched with find(), so the real message may hold more than the fragment given here.
struct InvalidLine {
    const char* line;
    const char* error;  // a part of the message
};

// Refusals cover wrong argument counts, frequencies that are not finite and positive (-5, 0, nan,
// inf and an overflowing 1e999), an LNA state or gain reduction that is not a whole non-negative
// number, a margin outside the listed set, arguments after take or stop, and command names matched
// case by case ("TUNE" is unknown).
const InvalidLine kInvalidLines[] = {
    {"tune", "usage: tune HZ"},
    {"tune 100M 200M", "usage: tune HZ"},
    {"tune fast", "not a frequency"},
    {"tune 100X", "not a frequency"},
    {"tune -5", "not a frequency"},
    {"tune 0", "not a frequency"},
    {"tune nan", "not a frequency"},
    {"tune inf", "not a frequency"},
    {"tune 1e999", "not a frequency"},
    {"gains 1 2", "usage: gains"},
    {"gains x 40 on", "not an LNA state"},
    {"gains -1 40 on", "not an LNA state"},
    {"gains 1 4.5 on", "not a gain reduction"},
    {"gains 1 40 maybe", "AGC is on or off"},
    {"margin", "usage: margin"},
    {"margin 11", "one of 0|10|13|16|20|26"},
    {"margin -10", "one of"},
    {"margin 10dB", "one of"},
    {"take now", "takes no arguments"},
    {"stop please", "takes no arguments"},
    {"TUNE 100M", "unknown command: TUNE"},
    {"quit", "unknown command: quit"},
};

// Only the refusal and its reason are checked; what the command holds after a refusal is not.
TEST(StreamControl, EveryInvalidLineIsRefusedWithItsReason) {
    for (const InvalidLine& row : kInvalidLines) {
        SCOPED_TRACE(row.line);
        Command command;
        std::string error;
        EXPECT_FALSE(stream_control::parseLine(row.line, command, error));
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

// The pieces split words, a CRLF and line ends: "tu" + "ne 1M\r\n" gives "tune 1M" with the CR
// dropped, "st" + "op\n" gives "stop", a lone "\n" gives an empty line, and "margin 1" + "3" has
// no newline, so next() holds it back.
TEST(StreamControl, LinesArriveInAnyPieces) {
    stream_control::LineSplitter splitter;
    std::vector<std::string> lines;
    std::string line;
    // After each piece, next() is drained until it has no complete line left.
    for (const char* piece : {"tu", "ne 1M\r\nst", "op\n", "\n", "margin 1", "3"}) {
        splitter.append(piece, std::string(piece).size());
        while (splitter.next(line)) lines.push_back(line);
    }
    // The empty line between "\n" pieces is kept as a line of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"tune 1M", "stop", ""}));
    // rest() hands out the unterminated tail "margin 13" once; the second call finds nothing.
    ASSERT_TRUE(splitter.rest(line));
    EXPECT_EQ(line, "margin 13");
    EXPECT_FALSE(splitter.rest(line));
}

// The server's answer to "take", told once: granted, refused with its reason, or, for a
// listener whose link has no token, what to paste instead.
TEST(StreamControl, TakeAnswersAreToldOnceEach) {
    // granted and serverReason are the server's answer; may and controlled are the status before
    // it; haveToken picks whether the link carries a token.
    const struct {
        const char* name;
        bool granted;
        const char* serverReason;
        bool may, controlled, haveToken;
        const char* text;
        const char* json;
    } cases[] = {
        {"granted", true, "", true, true, true, "control: taken", "{\"take\":\"taken\"}"},
        {"granted without a token", true, "", true, false, false, "control: taken", "{\"take\":\"taken\"}"},
        {"listener without a token", false, "not allowed", false, true, false,
         "control: take needs the link with its token (http://10.0.0.2:8073/sdr/#token=...)",
         "{\"take\":\"needs_token\",\"link\":\"http://10.0.0.2:8073/sdr/#token=...\"}"},
        {"a token that gives no control", false, "not allowed: a token with control rights is needed", false, true,
         true, "control: refused: not allowed: a token with control rights is needed",
         "{\"take\":\"refused\",\"reason\":\"not allowed: a token with control rights is needed\"}"},
        {"held by another, no reason given", false, "", true, true, true, "control: refused: another user controls",
         "{\"take\":\"refused\",\"reason\":\"another user controls\"}"},
        {"nobody controls, no reason given", false, "", true, false, false, "control: refused: no reason given",
         "{\"take\":\"refused\",\"reason\":\"no reason given\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link carries a token only when haveToken is set, which decides between "needs_token"
        // and a plain refusal.
        const quorvan_net::ServerLink link{false, "10.0.0.2", 8073, "/sdr", c.haveToken ? "s3cret" : ""};
        quorvan_net::ClientStatus status;
        status.controlKnown = true;
        status.mayTakeControl = c.may;
        status.controlled = c.controlled;
        uint64_t seen = 0;
        stream_control::TakeReport report;
        // With takeAnswers still 0 there is nothing to report; seen counts the answers already
        // told.
        EXPECT_FALSE(stream_control::takeReport(status, link, seen, report)) << "no answer yet";
        status.takeAnswers = 1;
        status.takeGranted = c.granted;
        status.takeRefusal = c.serverReason;
        // One answer has arrived, so a report is made and seen moves to 1.
        ASSERT_TRUE(stream_control::takeReport(status, link, seen, report));
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.json, c.json);
        // The link's token must never appear in the text shown to the user.
        EXPECT_EQ(report.text.find("s3cret"), std::string::npos);
        EXPECT_EQ(seen, 1u);
        // takeAnswers equals seen now, so the same answer is not told again.
        EXPECT_FALSE(stream_control::takeReport(status, link, seen, report)) << "told twice";
    }
}

}  // namespace
