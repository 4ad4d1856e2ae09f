// `quorvan-net stream` in pipes and scripts: a reader that closes the pipe ends it cleanly,
// --seconds gives exactly that many seconds of samples, write errors say why, a listener
// that never gets a sample says so and fails, and a start outside the receiver is clamped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/poll_until.h"
#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::lastLine;
using tool_test::readFile;
using tool_test::runTool;
using tool_test::ToolProcess;
using tool_test::ToolSimTest;
using namespace std::chrono;

constexpr size_t kFrameBytes = 8;
constexpr char kToken[] = "pipe-token-1";
// The line a listener prints while it waits for someone else to start the receiver; the tests
// require it to appear exactly once per run.
constexpr char kWaiting[] =
    "waiting for the receiver to start: only the user in control can start it; paste the link with its token to "
    "take control";
// The last line on the error output when a listener ends, with status 5, without ever having
// received a sample.
constexpr char kNeverRan[] =
    "no samples: the receiver is not running and only the user in control can start it; paste the link with its "
    "token to take control";

using StreamPipeTool = ToolSimTest;

// Puts the subcommand, the link and the serial first and appends `more` after them, so each
// caller's options follow the serial.
std::vector<std::string> streamArgs(const std::string& link, std::vector<std::string> more,
                                    const std::string& serial = "SIM1A0001") {
    std::vector<std::string> args = {"stream", link, "--serial", serial};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The final --status-json report.
quorvan_net::JsonValue finalStatus(const std::string& err) {
    // Splits the error output at each newline, parses every line with statusOf and keeps the last
    // one whose "final" flag is set; with no such line, the default-constructed value comes back.
    quorvan_net::JsonValue found;
    size_t start = 0;
    while (start < err.size()) {
        // find returns npos for an unterminated last line; the min turns that into the text's end,
        // so that line is still parsed, and start then passes the size, which ends the loop.
        const size_t end = std::min(err.find('\n', start), err.size());
        const quorvan_net::JsonValue v = tool_test::statusOf(err.substr(start, end - start));
        if (quorvan_net::flagMember(v, "final")) found = v;
        start = end + 1;
    }
    return found;
}

// Counts occurrences rather than lines. Each search resumes one character after the last match, so
// overlapping matches count too: "aa" in "aaa" counts 2.
size_t countLines(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Reads `wanted` bytes from a FIFO the test opened, then closes it: a `head -c`.
bool readThenClose(int reader, size_t wanted) {
    // Reads on the non-blocking descriptor every millisecond for up to 30 s, and a read with
    // nothing ready adds nothing. The descriptor is closed whether or not `wanted` bytes arrived,
    // so the tool's next write meets a pipe with no reader.
    size_t got = 0;
    char buffer[65536];
    const bool enough = test_common::pollUntil(
        [&] {
            // Asks for no more than the bytes still wanted, so at most `wanted` bytes are taken
            // from the pipe.
            const ssize_t n = ::read(reader, buffer, std::min(sizeof buffer, wanted - got));
            if (n > 0) got += static_cast<size_t>(n);
            return got >= wanted;
        },
        test_common::deadlineIn(seconds(30)), milliseconds(1));
    ::close(reader);
    return enough;
}

// Runs twice. In the first run the samples go to the FIFO that ToolProcess is given as the output.
// In the second the stream items go to the FIFO and the samples go to a file. Both runs must end
// with status 0 and release the receiver.
TEST_F(StreamPipeTool, AReaderThatClosesThePipeEndsTheStreamAndTheSessionCleanly) {
    struct Case {
        const char* name;
        bool itemsToPipe;
    };
    for (const Case row : {Case{"samples", false}, Case{"items", true}}) {
        SCOPED_TRACE(row.name);
        // Each row starts its own simulator and stops and resets it at the row's end, so the
        // second row's disconnect check sees only its own session.
        startSim();
        const std::string fifo = file(std::string(row.name) + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening the read end with O_NONBLOCK returns at once without a writer. With a reader
        // already open, the tool can open the write end without blocking.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::unique_ptr<ToolProcess> tool =
            row.itemsToPipe
                ? std::make_unique<ToolProcess>(streamArgs(link(), {"--items", fifo, "-o", file("rec.f32")}))
                : std::make_unique<ToolProcess>(streamArgs(link(), {}), fifo);
        // 1,000,000 bytes is 125,000 frames of 8 bytes; only then is the read end closed.
        ASSERT_TRUE(readThenClose(reader, 1000000)) << "the pipe never brought 1 MB:\n" << tool->err();

        EXPECT_EQ(tool->wait(), 0) << tool->err();
        // The closed pipe must end the run as a stop does, not as a failure.
        EXPECT_THAT(lastLine(tool->err()), ::testing::StartsWith("stopped | 2 MS/s")) << tool->err();
        EXPECT_THAT(tool->err(), Not(HasSubstr("failed")));
        // The session was closed as after a stop: the receiver released, the socket closed.
        ASSERT_FALSE(sim->waitForLine("disconnect id=", 0, 15000).empty()) << "the server never saw the session end";
        const std::vector<std::string> lines = sim->lines();
        // A ReleaseDevice call among the simulator's lines shows that the session released the
        // receiver.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("fn=\"ReleaseDevice\"") != std::string::npos; }));
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
}

TEST_F(StreamPipeTool, SecondsGiveExactlyThatManySecondsOfSamplesAtTheRateWritten) {
    struct Case {
        std::vector<std::string> args;
        double seconds;
        uint64_t frames;
    };
    const Case rows[] = {
        {{"--seconds", "0.5"}, 0.5, 1000000},
        {{"--narrow", "48k", "--seconds", "1.5"}, 1.5, 71429},  // 2 MS/s / 42 = 47619.05 S/s
    };
    // Both rows share one simulator and one output path.
    startSim();
    for (const Case& row : rows) {
        SCOPED_TRACE(row.frames);
        std::vector<std::string> args = row.args;
        // "-o" is pushed last, so the path added next becomes its value.
        for (const char* more : {"--status-json", "-o"}) args.push_back(more);
        args.push_back(file("exact.f32"));
        const auto result = runTool(streamArgs(link(), args));
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const quorvan_net::JsonValue last = finalStatus(result.err);
        const double rate = quorvan_net::numberMember(last, "output_rate");
        // The frame count must equal seconds times the output rate of the final status, rounded:
        // 1.5 s at 47619.05 S/s is 71428.57, which rounds to 71429.
        EXPECT_EQ(uint64_t(std::llround(row.seconds * rate)), row.frames) << "rate " << rate;
        EXPECT_EQ(quorvan_net::numberMember(last, "frames"), double(row.frames));
        // The file holds exactly the reported frames at 8 bytes each: 1,000,000 frames is
        // 8,000,000 bytes.
        EXPECT_EQ(readFile(file("exact.f32")).size(), row.frames * kFrameBytes);
    }
}

TEST_F(StreamPipeTool, EveryOutputThatCannotBeWrittenSaysWhy) {
    startSim();
    // SigMF names its files itself: links lead them to the full device.
    ASSERT_EQ(::symlink("/dev/full", file("full.sigmf-data").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", file("meta.sigmf-meta").c_str()), 0);
    // A path inside a directory that does not exist, for the "cannot open" rows.
    const std::string missing = file("no-such-dir/x");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string text;
    };
    const std::string full = "No space left on device";
    const Case rows[] = {
        {{"-o", "/dev/full"}, 1, "writing the samples to /dev/full failed: " + full},
        {{"--items", "/dev/full", "-o", file("a.f32")}, 1, "writing the stream items to /dev/full failed: " + full},
        {{"--sigmf", "-o", file("full")}, 1, "writing the samples to " + file("full.sigmf-data") + " failed: " + full},
        {{"--sigmf", "-o", file("meta")}, 1,
         "writing the SigMF meta data to " + file("meta.sigmf-meta") + " failed: " + full},
        {{"-o", missing}, 1, "cannot open " + missing + ": No such file or directory"},
        {{"--items", missing, "-o", file("b.f32")}, 1, "cannot open " + missing + ": No such file or directory"},
        {{"--seconds", "1", "--frames", "5"}, 2, "--seconds and --frames cannot go together: choose one"},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> args = row.args;
        // Every row is run with --frames 100000 appended, which bounds the run.
        args.insert(args.end(), {"--frames", "100000"});
        // The exit-2 row already combines --seconds with --frames, so it is run with its own
        // arguments only.
        if (row.exit == 2) args = row.args;
        const auto result = runTool(streamArgs(link(), args));
        EXPECT_EQ(result.exitStatus, row.exit) << result.err;
        // The message is prefixed with the tool's name and ends its line.
        EXPECT_THAT(result.err, HasSubstr("quorvan-net stream: " + row.text + "\n"));
    }
}

TEST_F(StreamPipeTool, AListenerWhoseReceiverNeverRunsEndsWithStatusFiveAndSaysWhy) {
    // The simulator requires a token, and the link given to the tool carries none, so the tool
    // only listens and the receiver never starts.
    startSim({"--no-tls", "--token", kToken});
    const auto result = runTool(streamArgs(link(), {"--seconds", "1", "-o", file("none.f32")}));
    EXPECT_EQ(result.exitStatus, 5) << result.err;
    EXPECT_EQ(lastLine(result.err), kNeverRan);
    // Over the whole run the waiting line appears once, however many status lines follow it.
    EXPECT_EQ(countLines(result.err, kWaiting), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("\nnot running: someone with control has to start it | Listening only"));
    // The status line must give the reason the receiver is not running, not the bare "Not running"
    // text.
    EXPECT_THAT(result.err, Not(HasSubstr("not running: Not running")));
}

TEST_F(StreamPipeTool, WithoutSecondsAListenerIsToldOnceWhatItWaitsFor) {
    struct Case {
        const char* name;
        bool bySignal;
    };
    // Without --seconds the run ends only on the "stop" control line or on SIGINT; both rows
    // expect status 5 and the same last line.
    startSim({"--no-tls", "--token", kToken});
    for (const Case row : {Case{"stop", false}, Case{"SIGINT", true}}) {
        SCOPED_TRACE(row.name);
        ToolProcess tool(streamArgs(link(), {"--control-stdin", "-o", file("none.f32")}));
        ASSERT_FALSE(tool.waitForErrorLine(kWaiting).empty()) << tool.err();
        // It keeps waiting quietly: status lines follow, the waiting line does not come again.
        const size_t after = tool.errorLineCount();
        ASSERT_FALSE(tool.waitForErrorLine("not running: someone", after).empty()) << tool.err();
        ASSERT_FALSE(tool.waitForErrorLine("not running: someone", tool.errorLineCount()).empty()) << tool.err();
        if (row.bySignal) {
            tool.signal(SIGINT);
        } else {
            tool.writeInput("stop\n");
        }
        EXPECT_EQ(tool.wait(), 5) << tool.err();
        // A stop still leaves exactly one waiting line.
        EXPECT_EQ(countLines(tool.err(), kWaiting), 1u) << tool.err();
        EXPECT_EQ(lastLine(tool.err()), kNeverRan);
    }
}

TEST_F(StreamPipeTool, AStartOutsideTheReceiverIsClampedAndToldAsALaterTuneIs) {
    struct Case {
        std::vector<std::string> sim;
        std::vector<std::string> args;
        double centre;
        const char* message;
    };
    // Row one asks for 5 GHz from a receiver that tops out at 2000 MHz and expects 2e9. Row two
    // asks the same of a two-band receiver and expects its top, 260 MHz. Row three is in range and
    // expects 433.92 MHz with an empty message.
    const Case rows[] = {
        {{"--no-tls"}, {"--serial", "SIM1A0001", "--freq", "5G"}, 2e9,
         "Out of range: this receiver covers 1 kHz - 2000 MHz"},
        {{"--no-tls", "--receiver", "airspyhf:SIMHF0001"}, {"--serial", "SIMHF0001", "--rate", "768k", "--freq", "5G"},
         260e6, "Out of range: this receiver covers 500 Hz - 31 MHz and 60 MHz - 260 MHz"},
        {{"--no-tls"}, {"--serial", "SIM1A0001", "--freq", "433.92M"}, 433.92e6, ""},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.message);
        // Each row starts a simulator with its own receiver and stops it at the row's end.
        startSim(row.sim);
        // Built here rather than with streamArgs because each row gives its own --serial.
        std::vector<std::string> args = {"stream", link()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--frames", "10000", "--status-json", "-o", file("clamp.f32")});
        const auto result = runTool(args);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        const quorvan_net::JsonValue last = finalStatus(result.err);
        // The centre is compared exactly, so the clamp must land on the band edge itself.
        EXPECT_EQ(quorvan_net::numberMember(last, "centre_hz"), row.centre) << result.err;
        EXPECT_EQ(quorvan_net::stringMember(last, "tune_message"), row.message) << result.err;
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
}

}  // namespace
