// A long stream from the simulator over TLS, for leaks, creeping CPU and lost samples that
// only time shows. Prints the client's resident memory (at the first samples, after the first
// minute, at the end, and its peak), CPU share, drops, gaps, lag and reconnections once a
// minute and at the end. Not a test.
//
//   soak_bench MINUTES [--rate R] [--margin M] [--bridge [IMPAIRMENT]]
//
// --bridge runs the simulator and the client in network namespaces joined by the impairment
// relay (needs root), optionally impaired as a relay command says ("delay 20 loss 0.1").
#include <sys/resource.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "process_cpu.h"
#include "sim_request.h"
#include "netns_bridge.h"
#include "netns_sim.h"
#include "support/sim_process.h"

namespace {

using bench_support::childCpuSeconds;
using bench_support::processCpuSeconds;

using Clock = std::chrono::steady_clock;

// Settings from the command line; with no options a run streams 10e6 samples per second with
// margin 10 for 30 minutes on loopback.
struct Options {
    double minutes = 30;
    double rate = 10e6;
    int margin = 10;
    bool bridge = false;
    std::string impairment;
};

// The first argument is the length in minutes, at least 0.1 (atof reads a non-number as 0, so "x"
// gives 0.1 minute, six seconds); later arguments are matched by name, and unknown ones, or --rate
// and --margin with no value after them, are ignored.
Options parse(int argc, char** argv) {
    Options o;
    if (argc > 1) o.minutes = std::max(0.1, std::atof(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rate" && i + 1 < argc) o.rate = std::atof(argv[++i]);
        else if (a == "--margin" && i + 1 < argc) o.margin = std::atoi(argv[++i]);
        else if (a == "--bridge") {
            o.bridge = true;
            // The impairment is a single argument, so a relay command of several words must be
            // quoted; it is taken only when the next argument does not begin with '-', so
            // "--bridge --rate 5e6" bridges without impairment and still reads the rate.
            if (i + 1 < argc && argv[i + 1][0] != '-') o.impairment = argv[++i];
        }
    }
    return o;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(std::string(field) + ":", 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1);
    return 0;
}

double mib(double kb) { return kb / 1024.0; }

// The simulator on loopback, or inside the bridge's server namespace.
struct Server {
    // Null on loopback. Declared before sim, so it is destroyed after it: the simulator goes
    // before its namespaces and relay do.
    std::unique_ptr<netns_test::NetnsBridge> bridge;
    std::unique_ptr<sim_test::SimProcess> sim;

    explicit Server(const Options& o) {
        if (!o.bridge) {
            sim = std::make_unique<sim_test::SimProcess>();
            return;
        }
        bridge = std::make_unique<netns_test::NetnsBridge>();
        // The impairment is set before the simulator starts, so its whole stream runs impaired.
        if (!o.impairment.empty()) bridge->impair(o.impairment);
        sim = std::make_unique<netns_test::NetnsSim>(*bridge, std::vector<std::string>{});
    }
    quorvan_net::ServerLink link() const {
        // The bridge's server address when bridged, otherwise loopback, at whatever port the
        // simulator reports.
        return quorvan_net::ServerLink{true, bridge ? netns_test::kServerAddress : "127.0.0.1", sim->port(), "", ""};
    }
    std::string fingerprint() const { return sim->fingerprint(); }
    int pid() const { return sim->pid(); }
    // 0 without a bridge, which sample() reads as no relay to measure.
    int relayPid() const { return bridge ? bridge->relayPid() : 0; }
    // The simulator's reports that it fell behind real time and skipped samples (at most one a second).
    int lagReports() const {
        // Counts over everything the simulator has printed so far, so the figure only grows;
        // printLine shows the difference between two samples.
        const std::vector<std::string> lines = sim->lines();
        return int(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("lag ", 0) == 0; }));
    }
};

// The calling thread in the client's namespace while it lives (the client's threads, started
// from it, stay there), back home afterwards.
class NamespaceVisit {
public:
    explicit NamespaceVisit(const netns_test::NetnsBridge* bridge) {
        if (bridge == nullptr) return;
        // The thread's own namespace is opened before leaving it, so the destructor can return
        // there; with no bridge home_ stays -1 and the destructor does nothing.
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        test_common::enterNamespace(bridge->clientNamespace());
    }
    ~NamespaceVisit() {
        if (home_ < 0) return;
        (void)::setns(home_, CLONE_NEWNET);
        ::close(home_);
    }
    // A copy would restore and close the same descriptor twice.
    NamespaceVisit(const NamespaceVisit&) = delete;
    NamespaceVisit& operator=(const NamespaceVisit&) = delete;

private:
    int home_ = -1;
};

// Called on the client's thread while main reads frames, hence the atomic counter; each call
// copies 2·n floats into buffer, which holds blocks of up to 8192 frames.
struct Sink {
    std::atomic<uint64_t> frames{0};
    std::vector<float> buffer = std::vector<float>(2 * 8192);

    void operator()(const float* iq, int n) {
        std::memcpy(buffer.data(), iq, sizeof(float) * 2 * size_t(n));
        frames += uint64_t(n);
    }
};

// Cumulative figures at one instant; every report is the difference of two of them.
struct Sample {
    Clock::time_point at;
    double cpu = 0, simCpu = 0, relayCpu = 0;
    uint64_t frames = 0;
    int lagReports = 0;
};

Sample sample(const Sink& sink, const Server& server) {
    // A relay's CPU is read only when a bridge runs one; otherwise it counts as 0.
    const double relay = server.relayPid() > 0 ? childCpuSeconds(server.relayPid()) : 0;
    return Sample{Clock::now(), processCpuSeconds(), childCpuSeconds(server.pid()), relay, sink.frames.load(), server.lagReports()};
}

void printLine(const char* label, const Sample& from, const Sample& to, const quorvan_net::ClientStatus& st) {
    // Rates divide differences by wall time: 600e6 frames over 60 s prints 10.000 MS/s. RSS and
    // its peak are read at print time, and the status counters are totals since start, not for the
    // interval.
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    std::printf("%s: RSS %.1f MiB (peak %.1f), client CPU %.1f %%, simulator CPU %.1f %%, relay CPU %.1f %%, "
                "delivered %.3f MS/s, dropped %llu, gaps %llu (%.3f s lost), lag %.2f s, reconnections %llu, %s; "
                "the simulator fell behind in %d reports\n",
                label, mib(statusKb("VmRSS")), mib(statusKb("VmHWM")), 100 * (to.cpu - from.cpu) / wall,
                100 * (to.simCpu - from.simCpu) / wall, 100 * (to.relayCpu - from.relayCpu) / wall,
                double(to.frames - from.frames) / wall / 1e6,
                static_cast<unsigned long long>(st.droppedPackets), static_cast<unsigned long long>(st.gaps),
                st.lostSeconds, st.lagSeconds, static_cast<unsigned long long>(st.reconnections),
                quorvan_net::clientStateName(st.state), to.lagReports - from.lagReports);
    // Flushed so each minute's line shows at once when output goes to a pipe or file.
    std::fflush(stdout);
}

quorvan_net::StreamRequest requestFor(const Options& o) {
    quorvan_net::StreamRequest r = bench_support::simRequest(o.rate, o.margin);
    // The client reconnects by itself after a lost connection, so a long run survives drops and
    // counts them as reconnections.
    r.reconnect = true;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // through printf.
    std::printf("soak: %.1f min of %.3f MS/s, margin %d dB, TLS, %s\n", o.minutes, o.rate / 1e6, o.margin,
                o.bridge ? ("through the impairment bridge" + (o.impairment.empty() ? "" : " (" + o.impairment + ")")).c_str()
                         : "on loopback");
    Server server(o);
    Sink sink;
    // Taken before the client exists, to set its memory apart from the program's own.
    const double rssBefore = statusKb("VmRSS");
    quorvan_net::Client client([&](const float* iq, int n) { sink(iq, n); });
    {
        // Only the start runs in the client's namespace; the threads it starts stay there after
        // the main thread goes home at the block's end.
        NamespaceVisit visit(server.bridge.get());
        client.start(server.link(), server.fingerprint(), requestFor(o));
    }
    const Clock::time_point started = Clock::now();
    // Waits at most 60 s for the first samples; if none come, the run still starts from that
    // point.
    while (sink.frames.load() == 0 && Clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double rssFirst = statusKb("VmRSS");
    std::printf("first samples after %.0f ms; RSS %.1f MiB before the client, %.1f MiB at the first samples\n",
                std::chrono::duration<double, std::milli>(Clock::now() - started).count(), mib(rssBefore), mib(rssFirst));
    // The baseline for CPU and throughput comes after the first samples, so connection and
    // start-up are not counted.
    const Sample first = sample(sink, server);
    Sample minuteStart = first;
    double rssAfterMinute = 0;
    // The end is measured from the first samples: 0.1 minute gives 6 s.
    const auto end = first.at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.minutes * 60));
    for (int minute = 1; Clock::now() < end; ++minute) {
        // Sleeps to the next minute mark or the end, whichever is first, so the last line may
        // cover less than a minute: 2.5 minutes gives lines for minutes 1 and 2 and a 30 s third.
        std::this_thread::sleep_until(std::min(end, minuteStart.at + std::chrono::minutes(1)));
        const Sample now = sample(sink, server);
        const std::string label = "minute " + std::to_string(minute);
        printLine(label.c_str(), minuteStart, now, client.status());
        // The first interval always runs, so this is set even in a run shorter than a minute, at
        // the end of that shorter interval.
        if (minute == 1) rssAfterMinute = statusKb("VmRSS");
        minuteStart = now;
    }
    const Sample last = sample(sink, server);
    const quorvan_net::ClientStatus st = client.status();
    printLine("whole run", first, last, st);
    std::printf("RSS: %.1f MiB at the first samples, %.1f MiB after the first minute, %.1f MiB at the end, peak %.1f MiB\n",
                mib(rssFirst), mib(rssAfterMinute), mib(statusKb("VmRSS")), mib(statusKb("VmHWM")));
    client.stop();
    return 0;
}
