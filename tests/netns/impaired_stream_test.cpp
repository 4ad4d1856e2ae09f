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
using netns_test::Status;
using netns_test::streaming;
using std::chrono::milliseconds;
using test_common::Clock;
using test_common::deadlineIn;

constexpr char kSerial[] = "SIM1A0001";
constexpr double kFrameBytes = 8;
// Start-up through a 300 ms round trip takes a dozen round trips; far more means it hangs.
const milliseconds kStartLimit(60000);
const milliseconds kRunLimit(90000);

bool delivering(const Status& s) { return streaming(s) && number(s, "frames") > 0; }
bool isFinal(const Status& s) { return quorvan_net::numberOf(quorvan_net::member(s, "final")) != 0; }

class ImpairedStream : public netns_test::BridgeTest {
protected:
    std::unique_ptr<netns_test::NetnsTool> startTool(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"stream", sim->link(), "--serial", kSerial, "--status-json"};
        if (sim->fingerprint() != "-") args.insert(args.end(), {"--pin", sim->fingerprint()});
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<netns_test::NetnsTool>(*bridge, args);
    }

    // The status a run ends with, once the tool has ended with `exitStatus`.
    Status finish(netns_test::NetnsTool& tool, int exitStatus) {
        const Status last = tool.waitForStatus(isFinal, 0, deadlineIn(kRunLimit));
        EXPECT_EQ(tool.wait(deadlineIn(kRunLimit)), exitStatus) << tool.errorText();
        return last;
    }

    // Bits per second the server sends for a stream of these options, counted at the relay
    // over three seconds while nothing holds it back.
    double measureNeed(const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.push_back("--control-stdin");
        auto tool = startTool(args);
        const auto settled = [](const Status& s) { return delivering(s) && number(s, "seconds") >= 1; };
        const Status first = tool->waitForStatus(settled, 0, deadlineIn(kStartLimit));
        const netns_test::RelayStats before = bridge->stats();
        const double from = number(first, "seconds");
        const auto later = [from](const Status& s) { return number(s, "seconds") >= from + 3; };
        const Status last = tool->waitForStatus(later, 0, deadlineIn(kStartLimit));
        const netns_test::RelayStats after = bridge->stats();
        tool->writeInput("stop\n");
        EXPECT_EQ(tool->wait(deadlineIn(kRunLimit)), 0) << tool->errorText();
        if (first.kind != Status::kObject || last.kind != Status::kObject) return 0;
        return 8.0 * double(after.downBytes - before.downBytes) / (number(last, "seconds") - from);
    }

    test_common::TempDir dir{"quorvan-netns"};
};

TEST_F(ImpairedStream, StreamsThroughALongJitteryRoundTrip) {
    bridge->impair("delay 150 jitter 20");
    startSim();
    auto first = startTool({"--frames", "1", "-o", "/dev/null"});
    const Status startUp = finish(*first, 0);
    ASSERT_EQ(number(startUp, "frames"), 1) << "no samples came through a 300 ms round trip";
    report("300 ms round trip (jitter 20 ms each way), TLS: start to the first samples", number(startUp, "seconds"), "s");

    auto tool = startTool({"--frames", "2000000", "-o", dir.file("rtt.f32")});
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("rtt.f32")).size(), 2000000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("rtt.f32"), "2M", "+200.000 kHz"), -20, 1);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("rtt.f32"), "2M", "-300.000 kHz"), -35, 1);
}

TEST_F(ImpairedStream, TwoPercentLossBothWaysCostsNoSamples) {
    bridge->impair("loss 2");
    startSim({"--no-tls"});
    auto tool = startTool({"--frames", "4000000", "--margin", "0", "-o", dir.file("loss.f32")});
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("loss.f32")).size(), 4000000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("loss.f32"), "2M", "+200.000 kHz"), -20, 1);
    EXPECT_NEAR(netns_test::carrierLevel(dir.file("loss.f32"), "2M", "-300.000 kHz"), -35, 1);
    const netns_test::RelayStats stats = bridge->stats();
    EXPECT_GT(stats.downDropped, 0u) << "the relay lost nothing: the case did not test loss";
    EXPECT_GT(stats.upDropped, 0u) << "the relay lost nothing: the case did not test loss";
    report("2 % loss both ways, 2 MS/s lossless: 4 M frames took", number(last, "seconds"), "s");
}

TEST_F(ImpairedStream, ACapJustAboveTheNeedCostsNoSamples) {
    startSim({"--no-tls"});
    const std::vector<std::string> lossy = {"--rate", "500k", "--margin", "10"};
    const double need = measureNeed(lossy);
    ASSERT_GT(need, 0) << "the stream's need could not be measured";
    report("500 kS/s with a 10 dB margin: the stream needs", need / 1e6, "Mbit/s");
    bridge->impair("rate " + std::to_string(std::lround(need * 1.25)) + "bit");

    std::vector<std::string> capped = lossy;
    capped.insert(capped.end(), {"--frames", "2500000", "-o", dir.file("cap.f32")});
    auto tool = startTool(capped);
    const Status last = finish(*tool, 0);
    EXPECT_EQ(test_common::readFile(dir.file("cap.f32")).size(), 2500000 * kFrameBytes);
    EXPECT_EQ(number(last, "dropped"), 0);
    report("capped at 1.25 x the need: 5 s of samples took", number(last, "seconds"), "s");
}

}  // namespace
