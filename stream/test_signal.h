#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvan_net {

// Synthetic IQ signals for tests, benchmarks and the demo: a few complex tones plus
// Gaussian noise, deterministic for a given seed.
struct ToneSpec {
    double frequency;  // cycles per sample, -0.5 .. 0.5
    double amplitude;  // full scale 1.0
    double phase = 0;  // cycles at the first sample
};

struct SignalSpec {
    std::vector<ToneSpec> tones{{0.0123, 0.2}, {-0.1711, 0.05}, {0.3137, 0.01}};
    double noiseAmplitude = 0.001;  // standard deviation, full scale 1.0
    uint64_t seed = 1;
};

// Interleaved I/Q, saturated to 16 bits.
std::vector<int16_t> makeIqSignal(const SignalSpec& recipe, size_t frames);

// One real sequence (the I part of the same mixture).
std::vector<int16_t> makeRealSignal(const SignalSpec& recipe, size_t count);

}  // namespace quorvan_net
