// What writing samples in each format costs the stream thread, per frame, before the write
// itself: a packet's floats converted to cf32, cs16 or cu8 bytes.
//   build/release/bench/sample_format_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sample_format.h"

namespace {

constexpr size_t kFrames = 16384;  // one of the simulator's largest packets

void convertPacket(benchmark::State& state, sample_format::Format format) {
    std::vector<float> iq(2 * kFrames);
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = 0.9f * std::sin(0.001f * float(i));
    std::vector<uint8_t> out(iq.size() * sample_format::valueBytes(format));
    for (auto _ : state) {
        sample_format::convert(format, iq.data(), iq.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double frames = double(state.iterations()) * double(kFrames);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["s/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Cf32(benchmark::State& state) { convertPacket(state, sample_format::Format::kCf32); }
void BM_Cs16(benchmark::State& state) { convertPacket(state, sample_format::Format::kCs16); }
void BM_Cu8(benchmark::State& state) { convertPacket(state, sample_format::Format::kCu8); }

BENCHMARK(BM_Cf32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cs16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cu8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
