// Decoding and encoding speed of the stream core, in frames per second on one core (a
// frame is one I/Q pair, or one value of the real profile 1).
//   build/release/bench/stream_bench [--kernel scalar|avx2|avx512] --benchmark_counters_tabular=true
// Every case runs on the chosen kernel, by default the best the processor has.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "stream/channel_packet.h"
#include "stream/stream_encoder.h"
#include "stream/stream_packet.h"
#include "stream/stream_pipeline.h"
#include "stream/test_signal.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

// 32 packets of 16384 frames: 524288 frames per encoded stream.
constexpr size_t kFramesPerPacket = 16384;
constexpr size_t kPackets = 32;

// Several tones plus a noise floor well above one bit: a receiver's band.
SignalSpec realisticSignal() {
    SignalSpec s;
    s.tones = {{0.0123, 0.2}, {-0.1711, 0.05}, {0.3137, 0.01}, {0.071, 0.003}};
    s.noiseAmplitude = 0.003;
    return s;
}

struct EncodedStream {
    std::vector<std::vector<uint8_t>> packets;
    size_t frames = 0;
    size_t bytes = 0;
};

// Builds the whole signal first and cuts it into kPackets packets; profile 1 has one value per
// frame and the others two, so a stream holds 524288 or 1048576 values.
EncodedStream encode(int profile, int shift, BodyChoice body, bool zeros, int channelExtraBits = -1) {
    const size_t values = (profile == 1 ? 1 : 2) * kFramesPerPacket * kPackets;
    std::vector<int16_t> signal = profile == 1 ? makeRealSignal(realisticSignal(), values)
                                               : makeIqSignal(realisticSignal(), values / 2);
    // The silent case encodes a stream of the same length with every value zero.
    if (zeros) std::fill(signal.begin(), signal.end(), 0);
    if (shift) signal = quantizeForShift(signal.data(), signal.size(), shift);
    StreamEncoder enc(profile);
    EncodedStream s;
    // 16384 values per packet for profile 1, 32768 for the I/Q profiles.
    const size_t perPacket = values / kPackets;
    for (size_t p = 0; p < kPackets; ++p) {
        PacketOptions o;
        o.sampleRate = 10000000;
        // Stamped as a server does: each packet starts where the previous one ended.
        o.timestamp = static_cast<int64_t>(p * perPacket * 1000000000ull / (profile == 1 ? 1 : 2) / 10000000ull);
        o.shift = shift;
        o.body = body;
        std::vector<uint8_t> packet;
        if (channelExtraBits >= 0) {
            std::vector<int32_t> wide(perPacket);
            // Widens each value by four bits and fills them with i % 16, cycling 0 to 15, so the
            // low bits are not all zero.
            for (size_t i = 0; i < perPacket; ++i) wide[i] = signal[p * perPacket + i] * 16 + static_cast<int32_t>(i % 16);
            encodeChannelPacket(enc, wide.data(), wide.size(), channelExtraBits, 0, o, packet);
        } else {
            enc.encode(signal.data() + p * perPacket, perPacket, o, packet);
        }
        s.bytes += packet.size();
        s.packets.push_back(std::move(packet));
    }
    s.frames = profile == 1 ? values : values / 2;
    return s;
}

// Every iteration decodes the whole stream from a reset state, as from a stream's start, so
// nothing carries from one pass to the next.
void decodeLoop(benchmark::State& st, const EncodedStream& s, bool channel = false) {
    std::vector<int16_t> out;
    std::vector<int32_t> wide;
    std::string reason;
    for (auto _ : st) {
        StreamState state;
        resetStreamState(state);
        for (const auto& p : s.packets) {
            PacketHeader h;
            const bool ok = channel ? parseChannelPacket(state, p.data(), p.size(), 1 << 20, wide, reason)
                                    : decodePacket(state, p.data(), p.size(), 1 << 20, out, h, reason);
            if (!ok) st.SkipWithError(reason.c_str());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(wide.data());
    }
    // An iteration-invariant rate: frames per iteration times iterations over the time taken, so
    // frames per second.
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(s.frames), benchmark::Counter::kIsIterationInvariantRate);
    // Encoded bits over two values per frame: a 1e6-byte stream of 524288 frames gives 8e6 /
    // 1048576, about 7.6.
    st.counters["bits/value"] = 8.0 * static_cast<double>(s.bytes) / static_cast<double>(s.frames * 2);
}

// Built once, on first use, and shared by BM_Profile0Rice and both pipeline cases.
const EncodedStream& profile0Stream() {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, false);
    return s;
}
void BM_Profile0Rice(benchmark::State& st) { decodeLoop(st, profile0Stream()); }
void BM_Profile1Rice(benchmark::State& st) {
    static const EncodedStream s = encode(1, 0, BodyChoice::kAuto, false);
    decodeLoop(st, s);
}
void BM_Profile2Rice(benchmark::State& st) {
    static const EncodedStream s = encode(2, 4, BodyChoice::kAuto, false);
    decodeLoop(st, s);
}
void BM_Profile0Escape(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kEscape, false);
    decodeLoop(st, s);
}
void BM_Profile0Silent(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, true);
    decodeLoop(st, s);
}
void BM_ChannelPackets(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, false, 4);
    decodeLoop(st, s, true);
}

// A fresh encoder each iteration, so every pass encodes 8 packets, 131072 frames, from the same
// starting state.
void BM_Encoder(benchmark::State& st) {
    const std::vector<int16_t> signal = makeIqSignal(realisticSignal(), kFramesPerPacket * 8);
    std::vector<uint8_t> packet;
    for (auto _ : st) {
        StreamEncoder enc(0);
        for (size_t p = 0; p < 8; ++p) {
            // The one buffer is emptied and reused, keeping its capacity across packets.
            packet.clear();
            PacketOptions o;
            o.sampleRate = 10000000;
            enc.encode(signal.data() + 2 * p * kFramesPerPacket, 2 * kFramesPerPacket, o, packet);
        }
        benchmark::DoNotOptimize(packet.data());
    }
    st.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(kFramesPerPacket * 8), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Profile0Rice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile1Rice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile2Rice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Escape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Silent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder)->Unit(benchmark::kMillisecond);

// The stream thread's whole work for a packet: decoding, conversion, the timeline's watch
// and delivery to a sink that keeps nothing.
void pipelineLoop(benchmark::State& st, const EncodedStream& s, bool reporting) {
    // Both flags stay 0 throughout, so the pipeline is never told to stop.
    std::atomic<uint8_t> fresh{0}, stop{0};
    std::mutex statusLock;
    uint64_t published = 0;
    auto sink = [](const float* iq, int) { benchmark::DoNotOptimize(iq); };
    for (auto _ : st) {
        TimelineReports reports;
        if (reporting) {
            // As the client publishes: a short update under a lock.
            reports.totals = [&](const TimelineTotals& t) {
                std::lock_guard<std::mutex> lock(statusLock);
                // Each report takes the lock, so the case measures what a published status update
                // adds to the plain pipeline.
                published += t.gaps + 1;
            };
        }
        // A new pipeline per iteration, told the full-band format and its 10 MHz rate before any
        // packet.
        StreamPipeline pipeline(sink, fresh, stop, reports);
        StreamItem format;
        format.kind = StreamItem::Kind::kFullBandFormat;
        format.rate = 10000000;
        pipeline.handle(format);
        StreamItem item;
        item.kind = StreamItem::Kind::kFullBandPacket;
        for (const auto& p : s.packets) {
            item.bytes = p;
            // Any packet not reported as delivered marks the case as failed.
            if (pipeline.handle(item).outcome != StreamPipeline::Outcome::kDelivered) st.SkipWithError("not delivered");
        }
    }
    benchmark::DoNotOptimize(published);
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(s.frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pipeline(benchmark::State& st) { pipelineLoop(st, profile0Stream(), false); }
void BM_PipelineReporting(benchmark::State& st) { pipelineLoop(st, profile0Stream(), true); }
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineReporting)->Unit(benchmark::kMillisecond);

// Takes --kernel NAME (or --kernel=NAME) out of the arguments and applies it; false when
// the name is unknown or the processor lacks that kernel.
bool applyKernelArgument(int& argc, char** argv) {
    // Moves every other argument down over the removed ones, in order, so benchmark::Initialize
    // sees only its own: "prog --kernel avx2 --benchmark_filter=X" leaves argc 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* name = nullptr;
        if (!std::strcmp(argv[i], "--kernel") && i + 1 < argc) {
            name = argv[++i];
        } else if (!std::strncmp(argv[i], "--kernel=", 9)) {
            name = argv[i] + 9;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        const KernelChoice choice = chooseVectorKernel(name);
        // Stops at the first name that fails; with several good --kernel arguments each is applied
        // in turn, so the last one holds.
        if (choice != KernelChoice::kChosen) {
            if (choice == KernelChoice::kNotSupported)
                std::fprintf(stderr, "stream_bench: this processor has no %s kernel (best here: %s)\n", name,
                             vectorKernelChoiceName(supportedVectorKernel()));
            else
                std::fprintf(stderr, "stream_bench: unknown kernel %s (choose from %s)\n", name, kVectorKernelChoices);
            return false;
        }
    }
    argc = kept;
    // argv stays null-terminated at its new length.
    argv[kept] = nullptr;
    return true;
}

}  // namespace
}  // namespace quorvan_net

int main(int argc, char** argv) {
    using namespace quorvan_net;
    // Exit status 2 for a bad kernel, 1 for an argument the library does not know.
    if (!applyKernelArgument(argc, argv)) return 2;
    // Recorded before the run, so every report names the kernel in effect.
    benchmark::AddCustomContext("kernel", vectorKernelName(activeVectorKernel()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
