// The stream command's status reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "protocol/json_value.h"
#include "stream_command/status_line.h"

namespace {

using quorvan_net::ClientState;
using quorvan_net::ClientStatus;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A status of a client streaming in control, used as the base for the other tests. The throughput
// of 4123.44 shows as 4123.4 with one decimal, and the centre frequency is shown in MHz with six
// decimals.
ClientStatus streaming() {
    ClientStatus s;
    s.state = ClientState::kStreaming;
    s.message = "Streaming \"SIM1A0001\"";
    s.outputRate = 2000000;
    s.deviceRate = 2000000;
    s.centreFrequency = 100200000;
    s.throughput = 4123.44;
    s.currentMargin = 13;
    s.bestMargin = 10;
    s.droppedPackets = 7;
    s.controlKnown = true;
    s.inControl = true;
    s.controlled = true;
    s.users = 2;
    return s;
}

// The progress is given as frames, seconds, and whether this is the final report; the frame count
// closes the line after the last bar.
TEST(StatusLine, StreamingTextNamesRateSpeedMarginDropsControlAndUsers) {
    const std::string line = status_line::text(streaming(), {123456, 2.5, false});
    EXPECT_EQ(line,
              "streaming: Streaming \"SIM1A0001\" | 2 MS/s at 100.200000 MHz, 4123.4 kB/s, margin 13 dB, dropped 7, "
              "in control, 2 users | 123456 frames");
}

TEST(StatusLine, GapsAndLagShowOnlyOnceThereAreAny) {
    // With no gaps, a lag of 0.3 s shows neither gaps nor lag. Once gaps are counted, the lag of
    // 44.04 s shows as "44.0 s behind the server".
    ClientStatus s = streaming();
    s.lagSeconds = 0.3;
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}), Not(HasSubstr("gap")));
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}), Not(HasSubstr("behind")));
    s.gaps = 3;
    s.lostFrames = 2500000;
    s.lostSeconds = 1.25;
    s.lagSeconds = 44.04;
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}),
                HasSubstr("dropped 7, 3 gaps, 1.25 s lost, 44.0 s behind the server, in control"));
    // A single gap is written in the singular.
    s.gaps = 1;
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}), HasSubstr(", 1 gap, 1.25 s lost,"));
}

TEST(StatusLine, ControlAndMarginWords) {
    ClientStatus s;
    // Control stays unknown until controlKnown is set. inControl wins over controlled. Margin -1
    // reads "unknown" and 0 reads "lossless".
    EXPECT_EQ(status_line::controlText(s), "control unknown");
    s.controlKnown = true;
    EXPECT_EQ(status_line::controlText(s), "listening (nobody controls)");
    s.controlled = true;
    EXPECT_EQ(status_line::controlText(s), "listening (another user controls)");
    s.inControl = true;
    EXPECT_EQ(status_line::controlText(s), "in control");
    EXPECT_EQ(status_line::marginText(-1), "unknown");
    EXPECT_EQ(status_line::marginText(0), "lossless");
    EXPECT_EQ(status_line::marginText(26), "26 dB");
}

TEST(StatusLine, WaitingStatesShowTheirMessageWithoutStreamDetails) {
    // Outside streaming, the line carries no rate or throughput, and a listen message sits between
    // its own bars.
    ClientStatus s;
    s.state = ClientState::kServerFull;
    s.message = "The server is full: 1 of 1 users";
    const std::string line = status_line::text(s, {0, 1.0, false});
    EXPECT_EQ(line, "server full: The server is full: 1 of 1 users | 0 frames");
    s.state = ClientState::kNotRunning;
    s.message = "Not running";
    s.listenMessage = "Listening only";
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}), Not(HasSubstr("kB/s")));
    EXPECT_THAT(status_line::text(s, {0, 1.0, false}), HasSubstr("| Listening only |"));
}

// A message that starts with the state's label followed by a colon loses that prefix, whatever its
// case. A message equal to the label alone is kept, and "The server is full" is kept because it
// does not match the label "server full".
TEST(StatusLine, AMessageThatBeginsWithTheStateNamesItOnce) {
    struct Case {
        ClientState state;
        const char* message;
        const char* line;
    };
    const Case rows[] = {
        {ClientState::kNotRunning, "Not running: someone with control has to start it",
         "not running: someone with control has to start it | 0 frames"},
        {ClientState::kNotRunning, "not running: lower case too", "not running: lower case too | 0 frames"},
        {ClientState::kServerFull, "The server is full: 1 of 1 users",
         "server full: The server is full: 1 of 1 users | 0 frames"},
        {ClientState::kNotRunning, "Not running", "not running: Not running | 0 frames"},
    };
    for (const Case& row : rows) {
        ClientStatus s;
        s.state = row.state;
        s.message = row.message;
        EXPECT_EQ(status_line::text(s, {0, 1.0, false}), row.line);
    }
}

// The start's step shows while connecting, and only then.
TEST(StatusLine, TheStartsStepShowsWhileConnecting) {
    struct Case {
        ClientState state;
        const char* message;
        const char* step;
        const char* line;
        const char* jsonStep;
    };
    // An empty step leaves out its part; a message and a step each get their own section. In the
    // not-running row the step is set but shows in neither the text nor the JSON.
    const Case rows[] = {
        {ClientState::kConnecting, "", "fetching the description", "connecting: fetching the description | 0 frames",
         "fetching the description"},
        {ClientState::kConnecting, "", "", "connecting | 0 frames", ""},
        {ClientState::kConnecting, "Waiting", "selecting the receiver",
         "connecting: Waiting | selecting the receiver | 0 frames", "selecting the receiver"},
        {ClientState::kNotRunning, "Not running", "reading its parameters", "not running: Not running | 0 frames", ""},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.line);
        ClientStatus s;
        s.state = row.state;
        s.message = row.message;
        s.connectStep = row.step;
        EXPECT_EQ(status_line::text(s, {0, 1.0, false}), row.line);
        quorvan_net::JsonValue v;
        ASSERT_TRUE(quorvan_net::parseJsonDocument(status_line::json(s, {0, 1.0, false}), v));
        EXPECT_EQ(quorvan_net::stringMember(v, "connect_step"), row.jsonStep);
    }
}

TEST(StatusLine, AWaitBeforeConnectingAgainReadsAsReconnecting) {
    // A nonzero reconnectAttempt relabels the state "reconnecting", even though the state is still
    // kServerFull, and sets the JSON's reconnect fields. Setting it back to 0 brings back the
    // state's own label.
    ClientStatus s;
    s.state = ClientState::kServerFull;
    s.message = "Connection lost (connection refused); trying again in 4 s (attempt 3)";
    s.reconnectAttempt = 3;
    s.reconnections = 2;
    EXPECT_EQ(status_line::text(s, {10, 1.0, false}),
              "reconnecting: Connection lost (connection refused); trying again in 4 s (attempt 3) | 10 frames");
    const std::string text = status_line::json(s, {10, 1.0, false});
    quorvan_net::JsonValue v;
    ASSERT_TRUE(quorvan_net::parseJsonDocument(text, v)) << text;
    EXPECT_TRUE(quorvan_net::flagMember(v, "reconnecting"));
    EXPECT_EQ(quorvan_net::intMember(v, "reconnect_attempt", -1), 3);
    EXPECT_EQ(quorvan_net::intMember(v, "reconnections", -1), 2);
    s.reconnectAttempt = 0;
    EXPECT_THAT(status_line::text(s, {10, 1.0, false}), StartsWith("server full: "));
}

TEST(StatusLine, TheFinalReportOfAStoppedClientSaysStoppedAndHowLong) {
    // With the final flag, kIdle reads "stopped" and kFailed reads "failed". The seconds are
    // appended with one decimal, so 2.04 shows as "2.0 s".
    ClientStatus s = streaming();
    s.state = ClientState::kIdle;
    const std::string line = status_line::text(s, {400000, 2.04, true});
    EXPECT_THAT(line, StartsWith("stopped: "));
    EXPECT_THAT(line, HasSubstr("dropped 7"));
    EXPECT_THAT(line, ::testing::EndsWith("| 400000 frames in 2.0 s"));
    s.state = ClientState::kFailed;
    EXPECT_THAT(status_line::text(s, {0, 1, true}), StartsWith("failed: "));
}

// The periodic reports show the last second's throughput; the final one, after the client
// stopped (when the last second's figure reads 0), the whole run's.
TEST(StatusLine, TheFinalThroughputIsTheWholeRuns) {
    // A final report's rate is the received bytes / seconds / 1000: 9,000,000 / 3.0 / 1000 =
    // 3000.0 kB/s, even when the last second's figure is nonzero. Zero seconds gives 0.0 rather
    // than a division by zero.
    const struct {
        double lastSecond;
        uint64_t receivedBytes;
        double seconds;
        bool final;
        const char* shown;
        double kbps;
    } cases[] = {
        {4123.44, 9000000, 3.0, false, ", 4123.4 kB/s,", 4123.44},
        {0.0, 9000000, 3.0, true, ", 3000.0 kB/s,", 3000.0},
        {4123.44, 9000000, 3.0, true, ", 3000.0 kB/s,", 3000.0},
        {0.0, 0, 3.0, true, ", 0.0 kB/s,", 0.0},
        {0.0, 9000000, 0.0, true, ", 0.0 kB/s,", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.receivedBytes << " bytes in " << c.seconds << " s, final " << c.final);
        ClientStatus s = streaming();
        if (c.final) s.state = ClientState::kIdle;
        s.throughput = c.lastSecond;
        s.receivedBytes = c.receivedBytes;
        const status_line::Progress progress{10, c.seconds, c.final};
        EXPECT_THAT(status_line::text(s, progress), HasSubstr(c.shown));
        quorvan_net::JsonValue v;
        ASSERT_TRUE(quorvan_net::parseJsonDocument(status_line::json(s, progress), v));
        EXPECT_DOUBLE_EQ(quorvan_net::numberMember(v, "kbps"), c.kbps);
    }
}

TEST(StatusLine, JsonIsOneObjectWithEveryField) {
    // The JSON must be a single line, with the listen message's newline escaped. kStreaming is
    // state 3. Because the report is final, kbps is the whole run's: 5,000,000 / 2.5 / 1000 =
    // 2000.
    ClientStatus s = streaming();
    s.listenMessage = "line\nbreak";
    s.gaps = 2;
    s.lostFrames = 768000;
    s.lostSeconds = 0.384;
    s.lagSeconds = 1.5;
    s.receivedBytes = 5000000;
    const std::string text = status_line::json(s, {123456, 2.5, true});
    EXPECT_EQ(text.find('\n'), std::string::npos);
    quorvan_net::JsonValue v;
    ASSERT_TRUE(quorvan_net::parseJsonDocument(text, v)) << text;
    ASSERT_EQ(v.kind, quorvan_net::JsonValue::kObject);
    EXPECT_EQ(quorvan_net::intMember(v, "state", -1), 3);
    EXPECT_EQ(quorvan_net::stringMember(v, "state_name"), "streaming");
    EXPECT_EQ(quorvan_net::stringMember(v, "message"), "Streaming \"SIM1A0001\"");
    EXPECT_EQ(quorvan_net::numberMember(v, "output_rate"), 2000000);
    EXPECT_EQ(quorvan_net::numberMember(v, "centre_hz"), 100200000);
    EXPECT_DOUBLE_EQ(quorvan_net::numberMember(v, "kbps"), 2000.0) << "the final report's is the whole run's";
    EXPECT_EQ(quorvan_net::numberMember(v, "received_bytes"), 5000000);
    EXPECT_EQ(quorvan_net::intMember(v, "margin", -9), 13);
    EXPECT_EQ(quorvan_net::intMember(v, "best_margin", -9), 10);
    EXPECT_EQ(quorvan_net::intMember(v, "dropped", -1), 7);
    EXPECT_EQ(quorvan_net::intMember(v, "gaps", -1), 2);
    EXPECT_EQ(quorvan_net::numberMember(v, "lost_frames"), 768000);
    EXPECT_DOUBLE_EQ(quorvan_net::numberMember(v, "lost_seconds"), 0.384);
    EXPECT_DOUBLE_EQ(quorvan_net::numberMember(v, "lag_seconds"), 1.5);
    EXPECT_TRUE(quorvan_net::flagMember(v, "in_control"));
    EXPECT_TRUE(quorvan_net::flagMember(v, "controlled"));
    EXPECT_EQ(quorvan_net::intMember(v, "users", -1), 2);
    EXPECT_EQ(quorvan_net::stringMember(v, "listen_message"), "line\nbreak");
    EXPECT_EQ(quorvan_net::numberMember(v, "frames"), 123456);
    EXPECT_DOUBLE_EQ(quorvan_net::numberMember(v, "seconds"), 2.5);
    EXPECT_TRUE(quorvan_net::flagMember(v, "final"));
}

}  // namespace
