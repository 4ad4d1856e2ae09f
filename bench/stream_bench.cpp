// Decoding and encoding speed of the stream core, in frames per second on one core.
// "Kernel" runs use the best vector kernel the processor has (capped at AVX-512).
//   build/release/bench/stream_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "stream/channel_packet.h"
#include "stream/stream_encoder.h"
#include "stream/stream_packet.h"
#include "stream/test_signal.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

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

EncodedStream encode(int profile, int shift, BodyChoice body, bool zeros, int channelExtraBits = -1) {
    const size_t values = (profile == 1 ? 1 : 2) * kFramesPerPacket * kPackets;
    std::vector<int16_t> signal = profile == 1 ? makeRealSignal(realisticSignal(), values)
                                               : makeIqSignal(realisticSignal(), values / 2);
    if (zeros) std::fill(signal.begin(), signal.end(), 0);
    if (shift) signal = quantizeForShift(signal.data(), signal.size(), shift);
    StreamEncoder enc(profile);
    EncodedStream s;
    const size_t perPacket = values / kPackets;
    for (size_t p = 0; p < kPackets; ++p) {
        PacketOptions o;
        o.sampleRate = 10000000;
        o.timestamp = static_cast<int64_t>(p) * 1000;
        o.shift = shift;
        o.body = body;
        std::vector<uint8_t> packet;
        if (channelExtraBits >= 0) {
            std::vector<int32_t> wide(perPacket);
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

void decodeLoop(benchmark::State& st, const EncodedStream& s, VectorKernel kernel, bool channel = false) {
    if (static_cast<int>(kernel) > static_cast<int>(supportedVectorKernel())) {
        st.SkipWithError("instruction set not supported here");
        return;
    }
    setVectorKernelLimit(kernel);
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
    setVectorKernelLimit(VectorKernel::kAvx512);
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(s.frames), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["bits/value"] = 8.0 * static_cast<double>(s.bytes) / static_cast<double>(s.frames * 2);
}

const EncodedStream& profile0Stream() {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, false);
    return s;
}
void BM_Profile0Rice_Kernel(benchmark::State& st) { decodeLoop(st, profile0Stream(), VectorKernel::kAvx512); }
void BM_Profile0Rice_Avx2(benchmark::State& st) { decodeLoop(st, profile0Stream(), VectorKernel::kAvx2); }
void BM_Profile0Rice_Scalar(benchmark::State& st) { decodeLoop(st, profile0Stream(), VectorKernel::kScalar); }
void BM_Profile1Rice(benchmark::State& st) {
    static const EncodedStream s = encode(1, 0, BodyChoice::kAuto, false);
    decodeLoop(st, s, VectorKernel::kAvx512);
}
void BM_Profile2Rice_Kernel(benchmark::State& st) {
    static const EncodedStream s = encode(2, 4, BodyChoice::kAuto, false);
    decodeLoop(st, s, VectorKernel::kAvx512);
}
void BM_Profile0Escape_Kernel(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kEscape, false);
    decodeLoop(st, s, VectorKernel::kAvx512);
}
void BM_Profile0Silent_Kernel(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, true);
    decodeLoop(st, s, VectorKernel::kAvx512);
}
void BM_ChannelPackets_Kernel(benchmark::State& st) {
    static const EncodedStream s = encode(0, 0, BodyChoice::kAuto, false, 4);
    decodeLoop(st, s, VectorKernel::kAvx512, true);
}

void encodeLoop(benchmark::State& st, bool kernel) {
    setVectorKernelEnabled(kernel);
    const std::vector<int16_t> signal = makeIqSignal(realisticSignal(), kFramesPerPacket * 8);
    std::vector<uint8_t> packet;
    for (auto _ : st) {
        StreamEncoder enc(0);
        for (size_t p = 0; p < 8; ++p) {
            packet.clear();
            PacketOptions o;
            o.sampleRate = 10000000;
            enc.encode(signal.data() + 2 * p * kFramesPerPacket, 2 * kFramesPerPacket, o, packet);
        }
        benchmark::DoNotOptimize(packet.data());
    }
    setVectorKernelEnabled(true);
    st.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(kFramesPerPacket * 8), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_Encoder_Kernel(benchmark::State& st) { encodeLoop(st, true); }
void BM_Encoder_Scalar(benchmark::State& st) { encodeLoop(st, false); }

BENCHMARK(BM_Profile0Rice_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Rice_Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Rice_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile1Rice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile2Rice_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Escape_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profile0Silent_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelPackets_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder_Scalar)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvan_net

BENCHMARK_MAIN();
