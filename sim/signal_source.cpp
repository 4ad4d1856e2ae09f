#include "signal_source.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace quorvan_sim {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kFullScale = 32767.0;
// Within a sub-block the carrier's frequency is held and its phasor rotated in float;
// at each boundary the phasor is recomputed exactly from the phase accumulator.
constexpr size_t kSubBlock = 64;

double wrapCycles(double c) { return c - std::floor(c); }

}  // namespace

std::vector<Carrier> defaultCarriers() {
    return {
        {100200000, -20, 0, 0},         // strong tone 200 kHz above the default tuning
        {99700000, -35, 0, 0},          // weaker tone below it
        {100600000, -25, 75000, 1000},  // broadcast-style FM carrier
        {14200000, -30, 0, 0},          // an HF tone for the HF receivers
        {433920000, -30, 0, 0},
    };
}

SignalSource::SignalSource(std::vector<Carrier> carriers, double noiseDbfs, uint64_t seed)
    : carriers_(std::move(carriers)),
      carrierPhase_(carriers_.size(), 0.0),
      tonePhase_(carriers_.size(), 0.0),
      noiseRms_(std::isfinite(noiseDbfs) ? kFullScale * std::pow(10.0, noiseDbfs / 20.0) : 0.0),
      state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}

double SignalSource::noiseRms(double gainDb) const { return noiseRms_ * std::pow(10.0, gainDb / 20.0); }

uint64_t SignalSource::nextRandom() {
    // xorshift64*: fast, and plenty for a noise floor.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dull;
}

void SignalSource::generate(double rfHz, double rate, double gainDb, size_t frames, std::vector<int16_t>& out) {
    const double gain = std::pow(10.0, gainDb / 20.0);
    mix_.assign(frames * 2, 0.0f);

    for (size_t c = 0; c < carriers_.size(); ++c) {
        const Carrier& carrier = carriers_[c];
        const double offset = carrier.rfHz - rfHz;
        // Only what lies inside the band reaches the ADC (an ideal anti-alias filter).
        if (std::fabs(offset) + carrier.fmDeviationHz >= 0.5 * rate) continue;
        const float amplitude = float(kFullScale * std::pow(10.0, carrier.dbfs / 20.0) * gain);
        double phase = carrierPhase_[c];
        double tone = tonePhase_[c];
        for (size_t start = 0; start < frames; start += kSubBlock) {
            const size_t n = std::min(kSubBlock, frames - start);
            double freq = offset;
            if (carrier.fmDeviationHz != 0) freq += carrier.fmDeviationHz * std::sin(kTwoPi * tone);
            const double step = freq / rate;
            std::complex<float> z(float(std::cos(kTwoPi * phase)), float(std::sin(kTwoPi * phase)));
            const std::complex<float> rot(float(std::cos(kTwoPi * step)), float(std::sin(kTwoPi * step)));
            z *= amplitude;
            float* dst = mix_.data() + 2 * start;
            for (size_t i = 0; i < n; ++i) {
                dst[2 * i] += z.real();
                dst[2 * i + 1] += z.imag();
                z *= rot;
            }
            phase = wrapCycles(phase + step * double(n));
            tone = wrapCycles(tone + carrier.fmToneHz / rate * double(n));
        }
        carrierPhase_[c] = phase;
        tonePhase_[c] = tone;
    }

    const size_t base = out.size();
    out.resize(base + frames * 2);
    int16_t* dst = out.data() + base;
    const float noiseScale = float(noiseRms_ * gain / 37837.0);  // sum of four 16-bit uniforms has RMS 65536/sqrt(3)
    for (size_t i = 0; i < frames * 2; ++i) {
        float v = mix_[i];
        if (noiseScale != 0.0f) {
            const uint64_t r = nextRandom();
            const int32_t sum = int32_t(r & 0xffff) + int32_t((r >> 16) & 0xffff) + int32_t((r >> 32) & 0xffff) +
                                int32_t(r >> 48) - 2 * 65535;
            v += float(sum) * noiseScale;
        }
        v = std::clamp(v, -32768.0f, 32767.0f);
        dst[i] = int16_t(v >= 0 ? int32_t(v + 0.5f) : -int32_t(0.5f - v));
    }
}

}  // namespace quorvan_sim
