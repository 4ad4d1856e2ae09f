#include "test_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvan_net {

namespace {

int16_t saturate(double v) {
    // Full scale 1.0 maps to 32767 and larger values are clamped, so 1.5 becomes 32767 rather than
    // wrapping.
    const double s = std::round(v * 32767.0);
    return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, s)));
}

}  // namespace

std::vector<int16_t> makeIqSignal(const SignalSpec& recipe, size_t frames) {
    std::mt19937_64 rng(recipe.seed);
    std::normal_distribution<double> noise(0.0, recipe.noiseAmplitude);
    std::vector<int16_t> out(2 * frames);
    const double twoPi = 2.0 * std::acos(-1.0);
    for (size_t n = 0; n < frames; ++n) {
        double i = noise(rng), q = noise(rng);
        for (const auto& t : recipe.tones) {
            // fmod keeps the phase within one cycle before it is scaled by 2π.
            const double phase = twoPi * std::fmod(t.phase + t.frequency * static_cast<double>(n), 1.0);
            i += t.amplitude * std::cos(phase);
            q += t.amplitude * std::sin(phase);
        }
        out[2 * n] = saturate(i);
        out[2 * n + 1] = saturate(q);
    }
    return out;
}

std::vector<int16_t> makeRealSignal(const SignalSpec& recipe, size_t count) {
    std::vector<int16_t> iq = makeIqSignal(recipe, count);
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n) out[n] = iq[2 * n];
    return out;
}

}  // namespace quorvan_net
