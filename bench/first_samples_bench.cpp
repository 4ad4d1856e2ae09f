// Time to the first samples over a distant link: the simulator and `quorvan-net stream`
// (TLS, pinned) in network namespaces joined by the impairment relay, which delays each
// direction by half the round trip. Per run: the time from starting the tool to the first
// sample bytes in its output file, that time in round trips, and the TCP connections the
// relay saw the client open. Three runs and their median. Not a test.
//
//   first_samples_bench [RTT_MS] [--tool PATH] [-- TOOL OPTIONS...]
//
// --tool runs another build of quorvan-net (an earlier one, to compare).
//
// Needs root for the namespaces; without them it says so and exits 0.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/poll_until.h"
#include "common/temp_dir.h"
#include "netns_bridge.h"
#include "netns_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRuns = 3;
constexpr double kDefaultRttMs = 100;
constexpr char kSerial[] = "SIM1A0001";
// Long enough for a start that hangs to show as one; a run ends once samples came.
const milliseconds kFirstSamplesLimit(30000);
const milliseconds kEndLimit(15000);
const milliseconds kPollPause(1);

struct Run {
    bool ok = false;
    double seconds = 0;
    uint64_t connections = 0;
};

long fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

struct Options {
    double rttMs = kDefaultRttMs;
    std::string tool = NETNS_TOOL_PATH;
    std::vector<std::string> extra;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            o.extra.assign(argv + i + 1, argv + argc);
            break;
        }
        if (a == "--tool" && i + 1 < argc) {
            o.tool = argv[++i];
        } else {
            o.rttMs = std::atof(argv[i]);
        }
    }
    return o;
}

Run runOnce(netns_test::NetnsBridge& bridge, const netns_test::NetnsSim& sim, const Options& o,
            const std::string& outPath) {
    std::vector<std::string> argv = {o.tool, "stream", sim.link(), "--serial", kSerial, "--status-json",
                                     "--control-stdin", "-o", outPath};
    if (sim.fingerprint() != "-") argv.insert(argv.end(), {"--pin", sim.fingerprint()});
    argv.insert(argv.end(), o.extra.begin(), o.extra.end());
    test_common::ChildOptions options;
    options.argv = bridge.inside(bridge.clientNamespace(), argv);
    options.input = test_common::Stream::kPipe;
    options.output = test_common::Stream::kNull;
    const uint64_t opensBefore = bridge.stats().upOpens;
    Run run;
    const Clock::time_point start = Clock::now();
    test_common::ChildProcess tool(options);
    run.ok = test_common::pollUntil([&] { return fileSize(outPath) > 0 || !tool.running(); },
                                    test_common::deadlineIn(kFirstSamplesLimit), kPollPause) &&
             fileSize(outPath) > 0;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tool.writeInput("stop\n");
    if (!tool.wait(test_common::deadlineIn(kEndLimit))) tool.kill();
    run.connections = bridge.stats().upOpens - opensBefore;
    if (!run.ok) std::fprintf(stderr, "%s\n", tool.error().text().c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const double rttMs = o.rttMs;
    const std::string reason = test_common::netnsUnavailableReason();
    if (!reason.empty()) {
        std::printf("first_samples_bench: skipped: %s\n", reason.c_str());
        return 0;
    }
    netns_test::NetnsBridge bridge;
    bridge.impair("delay " + std::to_string(rttMs / 2));
    netns_test::NetnsSim sim(bridge, {});
    test_common::TempDir dir;
    std::printf("round trip %.0f ms (each direction delayed %.1f ms), TLS pinned\n", rttMs, rttMs / 2);
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = runOnce(bridge, sim, o, dir.path() + "/run" + std::to_string(i) + ".cf32");
        if (!run.ok) {
            std::printf("run %d: no samples within %.1f s\n", i + 1, run.seconds);
            sim.stop();
            return 1;
        }
        times.push_back(run.seconds);
        std::printf("run %d: first samples after %.3f s = %.1f RTT, %llu TCP connections\n", i + 1, run.seconds,
                    run.seconds * 1000.0 / rttMs, static_cast<unsigned long long>(run.connections));
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("median: %.3f s = %.1f RTT\n", median, median * 1000.0 / rttMs);
    sim.stop();
    return 0;
}
