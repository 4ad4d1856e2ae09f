// The client end to end against a local simulator over TLS: start-up time, CPU share and
// memory while streaming 10 MS/s, and how soon a retune shows in the samples. Prints figures;
// not a test. Usage: client_bench [seconds] (default 30; lossless, then a 10 dB margin), or
// client_bench ratio [--seconds S] [--runs N] (client CPU against decode CPU, client_ratio.cpp).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client_ratio.h"
#include "process_cpu.h"
#include "sim_request.h"
#include "support/decoded_stream.h"
#include "support/sim_process.h"

namespace {

using bench_support::childCpuSeconds;
using bench_support::processCpuSeconds;
using bench_support::simRequest;
using sim_test::toneAmplitude;

using Clock = std::chrono::steady_clock;
using quorvan_net::Client;
using quorvan_net::ClientState;

constexpr double kCentre = bench_support::kSimCentre;
constexpr double kTone = 100.2e6;  // the simulator's strongest carrier

// Returns elapsed wall time in milliseconds as a double; streamingLoad divides it by 1000 to get
// seconds for its rates.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ru_maxrss is the high-water mark over the whole life of this process, which Linux reports in
// kilobytes. Because every phase runs in one process, a figure printed after a later phase also
// covers the phases before it.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The host's side: copies each block as SDR++'s stream swap does, and watches for a tone.
struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t frames = 0;
    bool firstSeen = false;
    Clock::time_point firstAt;
    // Tone watch: the time the tone first shows at `watchHz` (offset from the centre).
    bool watching = false;
    // watchHz and oldHz are offsets from the tuned centre, and rate is the sample rate that
    // toneAmplitude uses to find them in a block.
    double watchHz = 0, oldHz = 0, rate = 0;
    bool toneSeen = false;
    Clock::time_point toneAt;
    // Holds 8192 interleaved I/Q frames, so each callback must deliver at most 8192 frames for the
    // memcpy below to stay in bounds.
    std::vector<float> buffer = std::vector<float>(2 * 8192);

    // The copy runs outside the lock. Only the counters and flags that the waiting thread reads
    // are changed under the mutex.
    void operator()(const float* iq, int n) {
        std::memcpy(buffer.data(), iq, sizeof(float) * 2 * size_t(n));
        std::lock_guard<std::mutex> lock(mutex);
        frames += uint64_t(n);
        if (!firstSeen) {
            firstSeen = true;
            firstAt = Clock::now();
        }
        // A tone counts as moved only in a block of at least 1024 frames where its amplitude at
        // the new offset is more than three times its amplitude at the old offset.
        if (watching && !toneSeen && n >= 1024 &&
            toneAmplitude(iq, size_t(n), rate, watchHz) > 3 * toneAmplitude(iq, size_t(n), rate, oldHz)) {
            toneSeen = true;
            toneAt = Clock::now();
        }
        // Wakes the waiter after every block, and the waiter re-checks its own predicate.
        changed.notify_all();
    }
};

quorvan_net::ServerLink linkTo(const sim_test::SimProcess& sim) {
    return quorvan_net::ServerLink{true, "127.0.0.1", sim.port(), "", ""};
}

void startUpTimes(sim_test::SimProcess& sim, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Sink sink;
        // The sink is declared before the client, so the client is destroyed first and its
        // callback never outlives the sink it references.
        Client client([&](const float* iq, int n) { sink(iq, n); });
        const auto begin = Clock::now();
        client.start(linkTo(sim), sim.fingerprint(), simRequest(2e6, 0));
        std::unique_lock<std::mutex> lock(sink.mutex);
        // A fresh Sink on each run starts with firstSeen false. wait_for returns false only if no
        // block has arrived after 10 s, and the summary is then never printed.
        if (!sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.firstSeen; })) {
            std::printf("start-up: no samples within 10 s (%s)\n", client.status().message.c_str());
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(sink.firstAt - begin).count());
        // Unlocks before stop, because the stream thread takes the same mutex in every callback.
        lock.unlock();
        client.stop();
    }
    // With 7 runs, times[7/2] is the 4th sorted value, which is the median.
    std::sort(times.begin(), times.end());
    std::printf("start to first samples (TLS, pinned, %d runs): median %.1f ms, max %.1f ms\n", runs,
                times[times.size() / 2], times.back());
}

// Snapshots process CPU, simulator CPU and frame count after a settling second, then takes
// differences after `seconds`. For example, 300M frames and 6 s of CPU over 30 s of wall time
// print 10.000 MS/s and 20 % of one core. Process CPU includes every thread here, sink copies too.
void streamingLoad(sim_test::SimProcess& sim, int seconds, int margin) {
    Sink sink;
    Client client([&](const float* iq, int n) { sink(iq, n); });
    client.start(linkTo(sim), sim.fingerprint(), simRequest(10e6, margin));
    // Measure from the first second on, once the stream has settled.
    {
        std::unique_lock<std::mutex> lock(sink.mutex);
        // The wait's result is ignored, so a stream that never starts is still measured and shows
        // near-zero delivery.
        sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.firstSeen; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = processCpuSeconds(), simCpu0 = childCpuSeconds(sim.pid());
    uint64_t frames0;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        frames0 = sink.frames;
    }
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = msSince(begin) / 1000.0;
    const double cpu = processCpuSeconds() - cpu0, simCpu = childCpuSeconds(sim.pid()) - simCpu0;
    uint64_t frames;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        frames = sink.frames - frames0;
    }
    // Status is read before stop, so the dropped count and state come from the run itself.
    const auto st = client.status();
    client.stop();
    std::printf("10 MS/s full band, margin %d dB, TLS, %d s: delivered %.3f MS/s, client CPU %.1f %% of one core, "
                "simulator CPU %.1f %%, dropped packets %llu, state %s, received %.0f kB/s\n",
                margin, seconds, double(frames) / wall / 1e6, 100.0 * cpu / wall, 100.0 * simCpu / wall,
                static_cast<unsigned long long>(st.droppedPackets), quorvan_net::clientStateName(st.state),
                st.throughput);
    std::printf("peak resident memory of the client process: %.1f MiB\n", double(peakResidentKb()) / 1024.0);
}

// Arms the sink under the lock before each setFrequency, so any block that arrives after the
// request can register the move. On the first run the centre goes from kCentre to kCentre + 1 MHz,
// and the tone's offset drops by 1 MHz from kTone - kCentre to kTone - kCentre - 1e6.
void tuneTimes(sim_test::SimProcess& sim, int runs) {
    Sink sink;
    Client client([&](const float* iq, int n) { sink(iq, n); });
    const double rate = 10e6;
    client.start(linkTo(sim), sim.fingerprint(), simRequest(rate, 0));
    {
        std::unique_lock<std::mutex> lock(sink.mutex);
        sink.changed.wait_for(lock, std::chrono::seconds(10), [&] { return sink.firstSeen; });
    }
    std::vector<double> times;
    double centre = kCentre;
    for (int i = 0; i < runs; ++i) {
        // Alternates between the two centres, so each run moves the tone by 1 MHz.
        const double next = centre == kCentre ? kCentre + 1e6 : kCentre;
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            sink.watching = true;
            sink.toneSeen = false;
            sink.rate = rate;
            sink.watchHz = kTone - next;
            sink.oldHz = kTone - centre;
        }
        const auto begin = Clock::now();
        client.setFrequency(next);
        std::unique_lock<std::mutex> lock(sink.mutex);
        if (!sink.changed.wait_for(lock, std::chrono::seconds(5), [&] { return sink.toneSeen; })) {
            std::printf("tune: the tone did not move within 5 s\n");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(sink.toneAt - begin).count());
        // Disarmed while still holding the lock, so later blocks cannot overwrite toneAt before it
        // is read.
        sink.watching = false;
        lock.unlock();
        centre = next;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    client.stop();
    std::sort(times.begin(), times.end());
    std::printf("tune request to first samples at the new frequency (10 MS/s, %d runs): median %.1f ms, max %.1f ms\n",
                runs, times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "ratio") == 0) {
        sim_test::SimProcess sim;
        return bench_support::runRatioMode(sim, argc - 2, argv + 2);
    }
    // atoi yields 0 for a non-number, and max raises it to 1 s.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    sim_test::SimProcess sim;
    // All phases share one simulator: start-up 7 times, then 9 tunes, then two streaming loads,
    // lossless first and then with a 10 dB margin.
    startUpTimes(sim, 7);
    tuneTimes(sim, 9);
    streamingLoad(sim, seconds, 0);
    streamingLoad(sim, seconds, 10);
    return 0;
}
