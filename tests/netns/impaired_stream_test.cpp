// `quorvan-net stream` through impaired paths: long round trips, loss, rate caps, black holes,
// and a server that dies or freezes. Each case prints what it measured ("[ measured ]").
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>

#include "common/temp_dir.h"
#include "stream_checks.h"

namespace {

using netns_test::number;
using netns_test::report;
using netns_test::secondsSince;
using netns_test::Status;
using netns_test::streaming;
using std::chrono::milliseconds;
using test_common::Clock;
using test_common::deadlineIn;

// Every tool run asks for this serial with --serial, so all cases stream the same device from the
// simulator.
constexpr char kSerial[] = "SIM1A0001";
// Bytes one frame takes in a recording, used to turn a frame count into an expected file size:
// 2,000,000 frames must give 16,000,000 bytes.
constexpr double kFrameBytes = 8;
// Start-up through a 300 ms round trip takes about 25 round trips; far more means it hangs.
const milliseconds kStartLimit(60000);
// Deadline for every wait once a stream is running: final statuses, messages, events and the
// tool's exit.
const milliseconds kRunLimit(90000);
// The stall limit of the silence cases: the watchdog warns after 3 s, and the limit must leave
// the warning time to show in a status line (one a second) before the loss.
constexpr char kStallLimit[] = "6";

// Status values and messages of gaps, lag, silence and reconnection.
constexpr char kLag[] = "lag_seconds";
constexpr char kGaps[] = "gaps";
constexpr char kLostSeconds[] = "lost_seconds";
constexpr char kReconnections[] = "reconnections";
// The two messages are searched for in the tool's error output with waitForText, by their opening
// words only.
constexpr char kNoData[] = "No data from the server for ";
constexpr char kConnectionLost[] = "Connection lost (";

// A stream that is up but has not yet counted a frame does not count, so start-up before the first
// samples never matches.
bool delivering(const Status& s) { return streaming(s) && number(s, "frames") > 0; }
// Only the status with a nonzero "final" member matches; finish() waits for it to read a run's
// totals.
bool isFinal(const Status& s) { return quorvan_net::numberOf(quorvan_net::member(s, "final")) != 0; }

// Adds to the bridge fixture the starting of `stream` runs, the wait for their end, and the
// measuring of what a stream needs; dir holds each test's recordings.
class ImpairedStream : public netns_test::BridgeTest {
protected:
    // sim must already exist, since its link and fingerprint go into the arguments. The caller's
    // options are appended after the fixed ones.
    std::unique_ptr<netns_test::NetnsTool> startTool(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"stream", sim->link(), "--serial", kSerial, "--status-json"};
        // A pin is passed only when the simulator reports a fingerprint other than "-".
        if (sim->fingerprint() != "-") args.insert(args.end(), {"--pin", sim->fingerprint()});
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<netns_test::NetnsTool>(*bridge, args);
    }

    // The status a run ends with, once the tool has ended with `exitStatus`.
    Status finish(netns_test::NetnsTool& tool, int exitStatus) {
        const Status last = tool.waitForStatus(isFinal, 0, deadlineIn(kRunLimit));
        // The exit code is checked only after the final status, and the tool's error text goes
        // into the failure message.
        EXPECT_EQ(tool.wait(deadlineIn(kRunLimit)), exitStatus) << tool.errorText();
        return last;
    }

    // Bits per second the server sends for a stream of these options, counted at the relay
    // over three seconds while nothing holds it back.
    double measureNeed(const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        // Without a frame limit the run only ends on the "stop" sent below, so the measuring
        // window is not cut short.
        args.push_back("--control-stdin");
        auto tool = startTool(args);
        // Waiting for a full second of streaming keeps the start-up traffic out of the counted
        // window.
        const auto settled = [](const Status& s) { return delivering(s) && number(s, "seconds") >= 1; };
        const Status first = tool->waitForStatus(settled, 0, deadlineIn(kStartLimit));
        // The relay's counters are taken right after the settled status, so the window opens at
        // the status's own second count.
        const netns_test::RelayStats before = bridge->stats();
        const double from = number(first, "seconds");
        // The window closes at the first status at least three stream seconds after `from`.
        const auto later = [from](const Status& s) { return number(s, "seconds") >= from + 3; };
        const Status last = tool->waitForStatus(later, 0, deadlineIn(kStartLimit));
        const netns_test::RelayStats after = bridge->stats();
        tool->writeInput("stop\n");
        EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
        // If either wait timed out, 0 is returned, so the callers' ASSERT_GT(need, 0) stops the
        // case instead of using a rate made from a missing status.
        if (first.kind != Status::kObject || last.kind != Status::kObject) return 0;
        // Divides by the status seconds, not by wall time. For example, 1,500,000 bytes down over
        // 3.0 s give 8 × 1,500,000 / 3 = 4,000,000 bit/s.
        return 8.0 * double(after.downBytes - before.downBytes) / (number(last, "seconds") - from);
    }

    // A gap is the network's doing unless the simulator says it fell behind on a busy machine.
    void expectNoGapOfTheNetwork(const Status& last) {
        // A gap is held against the network only when the simulator has not reported falling
        // behind.
        if (!sim->fellBehind()) {
            EXPECT_EQ(number(last, kGaps), 0) << "samples were lost on the way";
        }
    }

    // Samples flow after `since`: a streaming status whose frames passed `frames`.
    Status samplesAgain(netns_test::NetnsTool& tool, double frames, size_t since, milliseconds limit) {
        // Frames must pass the given count strictly, and only statuses from line `since` on are
        // looked at, so the status taken before the outage can never match.
        const auto more = [frames](const Status& s) { return delivering(s) && number(s, "frames") > frames; };
        return tool.waitForStatus(more, since, deadlineIn(limit));
    }

    // A temporary directory for the recordings of one test.
    test_common::TempDir dir{"quorvan-netns"};
};

TEST_F(ImpairedStream, StreamsThroughALongJitteryRoundTrip) {
    // The impairment is set before the simulator starts, so every frame of the run sees it: 150 ms
    // each way makes a 300 ms round trip.
    bridge->impair("delay 150 jitter 20");
    startSim();
    // A one-frame run to /dev/null measures only the time to the first samples. Its final status's
    // "seconds" is what gets reported.
    auto first = startTool({"--frames", "1", "-o", "/dev/null"});
    const Status startUp = finish(*first, 0);
    ASSERT_EQ(number(startUp, "frames"), 1) << "no samples came through a 300 ms round trip";
    report("300 ms round trip (jitter 20 ms each way), TLS: start to the first samples", number(startUp, "seconds"), "s");

    // The long run must write every frame: 2,000,000 × 8 = 16,000,000 bytes.
    auto tool = startTool({"--frames", "2000000", "-o", dir.file("rtt.f32")});
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("rtt.f32")).size(), 2000000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    expectNoGapOfTheNetwork(last);
    // The recording must hold up well enough for the analysis to find carriers at +200 kHz and
    // −300 kHz at −20 and −35 dBFS, within 1 dB.
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("rtt.f32"), "2M", "+200.000 kHz"), -20, 1);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("rtt.f32"), "2M", "-300.000 kHz"), -35, 1);
}

TEST_F(ImpairedStream, TwoPercentLossBothWaysCostsNoSamples) {
    // No direction is named, so the loss applies both ways.
    bridge->impair("loss 2");
    startSim({"--no-tls"});
    // Margin 0 is the lossless setting the report names, so any lost frame would show as a gap or
    // a short file.
    auto tool = startTool({"--frames", "4000000", "--margin", "0", "-o", dir.file("loss.f32")});
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("loss.f32")).size(), 4000000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    expectNoGapOfTheNetwork(last);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("loss.f32"), "2M", "+200.000 kHz"), -20, 1);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("loss.f32"), "2M", "-300.000 kHz"), -35, 1);
    const netns_test::RelayStats stats = bridge->stats();
    // Both directions must have lost frames; otherwise the case passed without testing loss.
    EXPECT_GT(stats.downDropped, 0u) << "the relay lost nothing: the case did not test loss";
    EXPECT_GT(stats.upDropped, 0u) << "the relay lost nothing: the case did not test loss";
    report("2 % loss both ways, 2 MS/s lossless: 4 M frames took", number(last, "seconds"), "s");
}

TEST_F(ImpairedStream, ACapJustAboveTheNeedCostsNoSamples) {
    startSim({"--no-tls"});
    // The same options serve both the measurement and the capped run, so the cap is sized for
    // exactly this stream.
    const std::vector<std::string> lossy = {"--rate", "500k", "--margin", "10"};
    const double need = measureNeed(lossy);
    ASSERT_GT(need, 0) << "the stream's need could not be measured";
    report("500 kS/s with a 10 dB margin: the stream needs", need / 1e6, "Mbit/s");
    // For example, a need of 3,200,000 bit/s gives the command "rate 4000000bit".
    bridge->impair("rate " + std::to_string(std::lround(need * 1.25)) + "bit");

    std::vector<std::string> capped = lossy;
    // 2,500,000 frames at 500 kS/s are the 5 s of samples that the report names.
    capped.insert(capped.end(), {"--frames", "2500000", "-o", dir.file("cap.f32")});
    auto tool = startTool(capped);
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("cap.f32")).size(), 2500000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    expectNoGapOfTheNetwork(last);
    report("capped at 1.25 x the need: 5 s of samples took", number(last, "seconds"), "s");
}

TEST_F(ImpairedStream, ACapBelowTheNeedShowsTheLagThenTheServersGapAndALossyMarginRecovers) {
    // A queue of about 3 s of the lossless stream: the lag shows well before the server drops.
    startSim({"--no-tls", "--queue-limit-mb", "12"});
    // Each measurement starts and stops its own tool on the same simulator, one after the other.
    const double lossless = measureNeed({"--margin", "0"});
    const double lossy = measureNeed({"--margin", "10"});
    report("2 MS/s lossless needs", lossless / 1e6, "Mbit/s");
    report("2 MS/s with a 10 dB margin needs", lossy / 1e6, "Mbit/s");
    // The cap of 1.5 × the lossy need must lie below the lossless need. For example, needs of 10
    // and 4 Mbit/s give a cap of 6 Mbit/s, which lies between them.
    ASSERT_GT(lossless, 1.5 * lossy) << "no cap lies between the two needs";
    bridge->impair("rate " + std::to_string(std::lround(lossy * 1.5)) + "bit");

    // No frame limit: this run goes until "stop", and "margin" is changed through stdin along the
    // way.
    auto tool = startTool({"--margin", "0", "--control-stdin", "-o", "/dev/null"});
    const Clock::time_point start = Clock::now();
    const auto lagging = [](const Status& s) { return number(s, kLag) >= 1.5; };
    const Status behind = tool->waitForStatus(lagging, 0, deadlineIn(kRunLimit));
    ASSERT_EQ(behind.kind, Status::kObject) << "the lag never showed 1.5 s; the tool said:\n" << tool->errorText();
    report("capped at 1.5 x the lossy need: lossless lag reached 1.5 s after", secondsSince(start), "s");

    // The server's overflow must be seen before a gap is looked for, so the reported gap is the
    // one the overflow caused.
    ASSERT_FALSE(sim->waitForEvent("overflow", deadlineIn(kRunLimit)).empty()) << "the server's queue never overflowed";
    // A gap needs both a count and lost seconds above zero.
    const auto gapped = [](const Status& s) { return number(s, kGaps) >= 1 && number(s, kLostSeconds) > 0; };
    const Status gap = tool->waitForStatus(gapped, 0, deadlineIn(kRunLimit));
    ASSERT_EQ(gap.kind, Status::kObject) << "the server dropped samples but no gap was reported";
    report("the server's first drop: lost", number(gap, kLostSeconds), "s");

    // Later waits start at this error line, and the lossy timing starts here.
    const size_t since = tool->errorLineCount();
    const Clock::time_point lossyFrom = Clock::now();
    // Switches the running stream to the lossy margin, which is possible only because the tool was
    // started with --control-stdin.
    tool->writeInput("margin 10\n");
    // "margin" equal to 10 shows the command took effect, so an earlier low-lag status with margin
    // 0 cannot match.
    const auto caughtUp = [](const Status& s) { return number(s, "margin") == 10 && number(s, kLag) < 0.5; };
    EXPECT_EQ(tool->waitForStatus(caughtUp, since, deadlineIn(kRunLimit)).kind, Status::kObject)
        << "the lag did not fall below 0.5 s with the lossy margin";
    report("lossy margin: lag back under 0.5 s after", secondsSince(lossyFrom), "s");
    // "stop" ends the run, which must then exit with 0.
    tool->writeInput("stop\n");
    EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
}

// A black hole mid-stream: the watchdog's warning, then the stall limit ends the stream.
TEST_F(ImpairedStream, ABlackHoleIsNoticedAndTheStallLimitEndsTheStream) {
    startSim({"--no-tls"});
    // No --reconnect here, so the stall limit ends the run and the tool must exit with 1.
    auto tool = startTool({"--stall-timeout", kStallLimit, "-o", "/dev/null"});
    ASSERT_EQ(tool->waitForStatus(delivering, 0, deadlineIn(kStartLimit)).kind, Status::kObject) << "no samples";
    // Counted before the black hole, so the warning found must have been printed after the cut.
    const size_t since = tool->errorLineCount();
    const Clock::time_point cut = Clock::now();
    // No direction is named, so both ways are cut.
    bridge->impair("blackhole on");
    EXPECT_FALSE(tool->waitForText(kNoData, since, deadlineIn(kRunLimit)).empty()) << "no warning of the silence";
    report("black hole: warning after", secondsSince(cut), "s");
    EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 1) << tool->errorText();
    // Measured from the cut to the exit, so it covers the warning and the stall limit.
    report("black hole with --stall-timeout 6: the stream ended after", secondsSince(cut), "s");
}

// The same black hole with --reconnect: attempts while it lasts, samples again once healed.
TEST_F(ImpairedStream, ABlackHoleWithReconnectStreamsAgainOnceHealed) {
    startSim({"--no-tls"});
    // With --reconnect the loss does not end the run, so the tool needs --control-stdin to be
    // stopped at the end.
    auto tool = startTool({"--stall-timeout", kStallLimit, "--reconnect", "--control-stdin", "-o", "/dev/null"});
    ASSERT_EQ(tool->waitForStatus(delivering, 0, deadlineIn(kStartLimit)).kind, Status::kObject) << "no samples";
    size_t since = tool->errorLineCount();
    const Clock::time_point cut = Clock::now();
    bridge->impair("blackhole on");
    // Both waits start at the same line: the warning must come, and then the loss report.
    ASSERT_FALSE(tool->waitForText(kNoData, since, deadlineIn(kRunLimit)).empty()) << "no warning of the silence";
    ASSERT_FALSE(tool->waitForText(kConnectionLost, since, deadlineIn(kRunLimit)).empty()) << "the loss was not reported";
    report("black hole with --reconnect: loss reported after", secondsSince(cut), "s");

    since = tool->errorLineCount();
    // The first status after the loss, whatever it holds, gives the frame count that the resumed
    // stream must pass.
    const Status before = tool->waitForStatus([](const Status&) { return true; }, since, deadlineIn(kRunLimit));
    const Clock::time_point healed = Clock::now();
    bridge->impair("blackhole off");
    // Frames beyond `before`'s count can only come from the reconnected stream.
    const Status again = samplesAgain(*tool, number(before, "frames"), since, kRunLimit);
    ASSERT_EQ(again.kind, Status::kObject) << "no samples after the path healed";
    // At least one reconnection must have been counted.
    EXPECT_GE(number(again, kReconnections), 1);
    report("black hole healed: samples again after", secondsSince(healed), "s");
    tool->writeInput("stop\n");
    EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
}

// The server killed outright and started again on its port: the stream comes back with the
// lost stretch reported as a gap.
TEST_F(ImpairedStream, AServerKilledAndStartedAgainIsReconnectedWithAGap) {
    startSim({"--no-tls"});
    auto tool = startTool({"--stall-timeout", kStallLimit, "--reconnect", "--control-stdin", "-o", "/dev/null"});
    ASSERT_EQ(tool->waitForStatus(delivering, 0, deadlineIn(kStartLimit)).kind, Status::kObject) << "no samples";
    // The port is kept before the kill, so the new simulator listens where the tool's link still
    // points.
    const int port = sim->port();
    size_t since = tool->errorLineCount();
    const Clock::time_point killed = Clock::now();
    // The server ends without sending anything, so the tool learns of it from the broken
    // connection rather than from the watchdog.
    sim->killHard();
    ASSERT_FALSE(tool->waitForText(kConnectionLost, since, deadlineIn(kRunLimit)).empty()) << "the loss was not reported";
    report("server killed: loss reported after", secondsSince(killed), "s");

    // Whatever came before the kill has been counted by the first status after the loss.
    since = tool->errorLineCount();
    const Status before = tool->waitForStatus([](const Status&) { return true; }, since, deadlineIn(kRunLimit));
    // Replaces sim, so the fixture's TearDown stops the new simulator.
    startSim({"--no-tls"}, port);
    const Clock::time_point restarted = Clock::now();
    const Status again = samplesAgain(*tool, number(before, "frames"), since, kRunLimit);
    ASSERT_EQ(again.kind, Status::kObject) << "no samples after the server came back";
    EXPECT_GE(number(again, kReconnections), 1);
    // The gap is looked for from the first status after the loss on, so it can only be the one the
    // restart caused.
    const auto gapped = [](const Status& s) { return number(s, kGaps) >= 1; };
    EXPECT_EQ(tool->waitForStatus(gapped, since, deadlineIn(kRunLimit)).kind, Status::kObject)
        << "the restart's lost stretch was not reported as a gap";
    report("server restarted: samples again after", secondsSince(restarted), "s");
    tool->writeInput("stop\n");
    EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
}

// A server that freezes (SIGSTOP) keeps its connections open but sends nothing: the
// watchdog warns, the stall limit drops the connection, and after SIGCONT the stream returns.
TEST_F(ImpairedStream, AFrozenServerIsNoticedAndTheStreamReturnsWhenItContinues) {
    startSim({"--no-tls"});
    auto tool = startTool({"--stall-timeout", kStallLimit, "--reconnect", "--control-stdin", "-o", "/dev/null"});
    ASSERT_EQ(tool->waitForStatus(delivering, 0, deadlineIn(kStartLimit)).kind, Status::kObject) << "no samples";
    size_t since = tool->errorLineCount();
    const Clock::time_point frozen = Clock::now();
    // The frozen process keeps its sockets open but sends nothing, so only the watchdog and the
    // stall limit can notice.
    sim->signal(SIGSTOP);
    ASSERT_FALSE(tool->waitForText(kNoData, since, deadlineIn(kRunLimit)).empty()) << "no warning of the silence";
    report("server frozen: warning after", secondsSince(frozen), "s");
    ASSERT_FALSE(tool->waitForText(kConnectionLost, since, deadlineIn(kRunLimit)).empty()) << "the loss was not reported";
    report("server frozen: loss reported after", secondsSince(frozen), "s");

    since = tool->errorLineCount();
    // The first status after the loss gives the frame count that the returned stream must pass.
    const Status before = tool->waitForStatus([](const Status&) { return true; }, since, deadlineIn(kRunLimit));
    const Clock::time_point continued = Clock::now();
    // Once continued, the server can accept the tool's reconnection; `again` must show frames
    // beyond `before`'s count.
    sim->signal(SIGCONT);
    const Status again = samplesAgain(*tool, number(before, "frames"), since, kRunLimit);
    ASSERT_EQ(again.kind, Status::kObject) << "no samples after the server continued";
    EXPECT_GE(number(again, kReconnections), 1);
    report("server continued: samples again after", secondsSince(continued), "s");
    tool->writeInput("stop\n");
    EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
}

}  // namespace
