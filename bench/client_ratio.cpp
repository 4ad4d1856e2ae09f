// The client's CPU while streaming against the CPU of decoding the same items afterwards:
// what the session, TLS, WebSocket, queue and threads add on top of the decoder.
//
// Each run streams through the Client (as the plug-in uses it) and records every stream item
// in the item file format into memory touched beforehand. Recording is not the client's
// work: its thread CPU is measured around each record and subtracted. Once the client has
// stopped, the items are read back with the decode tool's path (ItemFileReader, then
// StreamPipeline::handle) on this thread; only the items that arrived inside the measured
// window are timed, the earlier ones bring the decoder to the same state. Both sides end in
// the same sink: a copy of each block, as SDR++'s stream swap does.
#include "client_ratio.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "item_arena.h"
#include "process_cpu.h"
#include "sim_request.h"
#include "stream/item_file.h"
#include "stream/stream_pipeline.h"

namespace bench_support {

namespace {

using quorvan_net::StreamItem;

struct RatioCase {
    const char* name;
    double rate;        // the device's full band
    double narrowRate;  // 0: the full band itself
    int margin;         // dB; 0 lossless
};

constexpr RatioCase kCases[] = {
    {"full band 10 MS/s lossless", 10e6, 0, 0},
    {"full band 10 MS/s margin 10", 10e6, 0, 10},
    {"250 kS/s channel of 10 MS/s", 10e6, 250e3, 0},
    {"250 kS/s channel of 2 MS/s", 2e6, 250e3, 0},
    {"full band 2 MS/s lossless", 2e6, 0, 0},
};

constexpr int kDefaultSeconds = 10;
constexpr int kDefaultRuns = 3;
constexpr auto kSettle = std::chrono::seconds(1);  // start-up is not part of the window
constexpr auto kFirstSamplesWait = std::chrono::seconds(10);
// Room reserved per delivered frame and second of stream, with the start-up seconds on top:
// lossless 10 MS/s takes about 1.8 bytes a frame on the wire.
constexpr double kReservedBytesPerFrame = 2.5;
constexpr int kStartUpSeconds = 3;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double outputRate(const RatioCase& c) { return c.narrowRate > 0 ? c.narrowRate : c.rate; }

// The stream thread's tap: records each item and keeps the thread CPU that recording took.
class Recorder {
public:
    explicit Recorder(ItemArena& arena) : out_(&arena) {}

    void operator()(const StreamItem& item) {
        if (closed_.load()) return;
        const double begin = threadCpuSeconds();
        quorvan_net::ItemFileWriter(out_).write(item);
        const double spent = threadCpuSeconds() - begin;
        recordNs_.fetch_add(int64_t(spent * 1e9));
        items_.fetch_add(1);
    }
    void close() { closed_.store(true); }
    size_t items() const { return items_.load(); }
    double recordSeconds() const { return double(recordNs_.load()) / 1e9; }

private:
    std::ostream out_;
    std::atomic<bool> closed_{false};
    std::atomic<size_t> items_{0};
    std::atomic<int64_t> recordNs_{0};
};

// The host's side: copies each block as SDR++'s stream swap does.
struct CopySink {
    std::vector<float> buffer = std::vector<float>(2 * size_t(quorvan_net::kMaxSinkFrames));
    std::atomic<uint64_t> frames{0};

    void operator()(const float* iq, int n) {
        std::memcpy(buffer.data(), iq, sizeof(float) * 2 * size_t(n));
        frames.fetch_add(uint64_t(n));
    }
};

// The measured stretch of one streaming run, in the items recorded and the figures taken.
struct Window {
    size_t firstItem = 0, endItem = 0;
    double wallSeconds = 0, processCpu = 0, recordCpu = 0;
    uint64_t clientFrames = 0, dropped = 0;
    bool ok = false;
};

struct Snapshot {
    std::chrono::steady_clock::time_point at;
    double processCpu, recordCpu;
    size_t items;
    uint64_t frames;
};

Snapshot snapshot(const Recorder& recorder, const CopySink& sink) {
    return {std::chrono::steady_clock::now(), processCpuSeconds(), recorder.recordSeconds(), recorder.items(),
            sink.frames.load()};
}

quorvan_net::StreamRequest requestFor(const RatioCase& c) {
    quorvan_net::StreamRequest r = simRequest(c.rate, c.margin);
    r.narrowRate = c.narrowRate;
    return r;
}

bool waitForFirstSamples(const CopySink& sink) {
    const auto deadline = std::chrono::steady_clock::now() + kFirstSamplesWait;
    while (sink.frames.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Window streamAndRecord(sim_test::SimProcess& sim, const RatioCase& c, int seconds, ItemArena& arena) {
    arena.rewind();
    Recorder recorder(arena);
    CopySink sink;
    quorvan_net::Client client([&sink](const float* iq, int n) { sink(iq, n); });
    client.setItemTap([&recorder](const StreamItem& item) { recorder(item); });
    client.start(quorvan_net::ServerLink{true, "127.0.0.1", sim.port(), "", ""}, sim.fingerprint(), requestFor(c));
    Window w;
    if (!waitForFirstSamples(sink)) {
        std::printf("%s: no samples within %lld s (%s)\n", c.name, static_cast<long long>(kFirstSamplesWait.count()),
                    client.status().message.c_str());
        client.stop();
        return w;
    }
    std::this_thread::sleep_for(kSettle);
    const Snapshot begin = snapshot(recorder, sink);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Snapshot end = snapshot(recorder, sink);
    recorder.close();
    w.dropped = client.status().droppedPackets;
    client.stop();
    w.firstItem = begin.items;
    w.endItem = end.items;
    w.wallSeconds = std::chrono::duration<double>(end.at - begin.at).count();
    w.processCpu = end.processCpu - begin.processCpu;
    w.recordCpu = end.recordCpu - begin.recordCpu;
    w.clientFrames = end.frames - begin.frames;
    w.ok = true;
    return w;
}

struct Decoded {
    uint64_t frames = 0;
    size_t failures = 0;
    double cpu = 0;
};

// Decodes the recorded items up to the window's end; times and counts only the window's.
Decoded decodeWindow(ItemArena& arena, const Window& w) {
    arena.startReading();
    std::istream in(&arena);
    quorvan_net::ItemFileReader reader(in);
    CopySink sink;
    std::atomic<uint8_t> fresh{0}, stop{0};
    quorvan_net::StreamPipeline pipeline([&sink](const float* iq, int n) { sink(iq, n); }, fresh, stop);
    Decoded d;
    StreamItem item;
    double begin = threadCpuSeconds();
    for (size_t i = 0; i < w.endItem; ++i) {
        if (i == w.firstItem) begin = threadCpuSeconds();
        if (reader.next(item) != quorvan_net::ItemFileReader::Status::kItem) break;
        const auto r = pipeline.handle(item);
        if (i < w.firstItem) continue;
        d.frames += r.frames;
        d.failures += r.outcome == quorvan_net::StreamPipeline::Outcome::kFailed;
    }
    d.cpu = threadCpuSeconds() - begin;
    return d;
}

struct RunFigures {
    double frames = 0, clientCpu = 0, decodeCpu = 0, ratio = 0, coreShare = 0, recordCpu = 0, rate = 0;
    double itemRate = 0;  // stream items (packets and formats) a second
};

void printRow(const char* name, const std::string& run, const RunFigures& f) {
    std::printf("%-28s %4s %11.0f %9.3f %9.3f %6.2f\n", name, run.c_str(), f.frames, f.clientCpu, f.decodeCpu,
                f.ratio);
}

bool oneRun(sim_test::SimProcess& sim, const RatioCase& c, int seconds, ItemArena& arena, RunFigures& f) {
    const Window w = streamAndRecord(sim, c, seconds, arena);
    if (!w.ok) return false;
    const Decoded d = decodeWindow(arena, w);
    f.frames = double(d.frames);
    f.recordCpu = w.recordCpu;
    f.clientCpu = w.processCpu - w.recordCpu;
    f.decodeCpu = d.cpu;
    f.ratio = d.cpu > 0 ? f.clientCpu / d.cpu : 0;
    f.coreShare = 100.0 * f.clientCpu / w.wallSeconds;
    f.rate = double(w.clientFrames) / w.wallSeconds;
    f.itemRate = double(w.endItem - w.firstItem) / w.wallSeconds;
    if (w.dropped > 0 || d.failures > 0 || arena.growths() > 0)
        std::printf("  (run: %llu dropped packets, %zu decode failures, memory grown %d times)\n",
                    static_cast<unsigned long long>(w.dropped), d.failures, arena.growths());
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

RunFigures medians(const std::vector<RunFigures>& runs) {
    const auto of = [&runs](double RunFigures::*field) {
        std::vector<double> v;
        for (const RunFigures& r : runs) v.push_back(r.*field);
        return median(v);
    };
    RunFigures m;
    m.frames = of(&RunFigures::frames);
    m.clientCpu = of(&RunFigures::clientCpu);
    m.decodeCpu = of(&RunFigures::decodeCpu);
    m.ratio = of(&RunFigures::ratio);
    m.coreShare = of(&RunFigures::coreShare);
    m.recordCpu = of(&RunFigures::recordCpu);
    m.rate = of(&RunFigures::rate);
    m.itemRate = of(&RunFigures::itemRate);
    return m;
}

bool runCase(sim_test::SimProcess& sim, const RatioCase& c, int seconds, int runs, ItemArena& arena) {
    std::vector<RunFigures> figures;
    for (int i = 0; i < runs; ++i) {
        RunFigures f;
        if (!oneRun(sim, c, seconds, arena, f)) return false;
        printRow(c.name, std::to_string(i + 1), f);
        figures.push_back(f);
    }
    const RunFigures m = medians(figures);
    printRow(c.name, "med", m);
    std::printf("%s: client CPU %.1f %% of one core (median; %.3f MS/s delivered in %.0f packets/s, recording "
                "%.3f s subtracted)\n",
                c.name, m.coreShare, m.rate / 1e6, m.itemRate, m.recordCpu);
    return true;
}

bool readOptions(int argc, char** argv, int& seconds, int& runs) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc || (a != "--seconds" && a != "--runs")) return false;
        const int value = std::atoi(argv[++i]);
        if (value < 1) return false;
        (a == "--seconds" ? seconds : runs) = value;
    }
    return true;
}

size_t reservedBytes(int seconds) {
    double most = 0;
    for (const RatioCase& c : kCases) most = std::max(most, outputRate(c));
    return size_t(most * kReservedBytesPerFrame * (seconds + kStartUpSeconds));
}

}  // namespace

int runRatioMode(sim_test::SimProcess& sim, int argc, char** argv) {
    int seconds = kDefaultSeconds, runs = kDefaultRuns;
    if (!readOptions(argc, argv, seconds, runs)) {
        std::fprintf(stderr, "usage: client_bench ratio [--seconds S] [--runs N]\n");
        return 2;
    }
    ItemArena arena(reservedBytes(seconds));
    std::printf("TLS from the simulator, %d s measured per run, %d runs; CPU in seconds; ratio = client / decode\n",
                seconds, runs);
    std::printf("%-28s %4s %11s %9s %9s %6s\n", "case", "run", "frames", "client s", "decode s", "ratio");
    bool ok = true;
    for (const RatioCase& c : kCases) ok = runCase(sim, c, seconds, runs, arena) && ok;
    return ok ? 0 : 1;
}

}  // namespace bench_support
