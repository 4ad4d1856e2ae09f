/*
 * Cuts a decimated channel out of interleaved int16 I/Q samples. For each block, process mixes the
 * samples with a running complex oscillator, appends them after the kept history, and runs the FIR
 * once per decimation step. It then carries the last taps-1 samples, the oscillator phase and the
 * decimation phase into the next call, so that consecutive blocks filter as one stream. The taps
 * are designed once in the constructor, and setOffset changes only the mixing step.
 */
#include "channel_cutter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace quorvan_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kSubBlock = 64;

// Blackman-windowed sinc with its cut-off at half the output rate: about 74 dB of stop-band
// attenuation with a transition of about a third of the output rate on each side.
std::vector<float> designLowPass(int decimation) {
    // A decimation of 1 gives a single unit tap, so samples pass through unfiltered and no history
    // is kept.
    if (decimation <= 1) return {1.0f};
    // 16 taps per decimation step plus one keeps the length odd with the centre tap at (n-1)/2; a
    // decimation of 4 gives 65 taps.
    const int n = 16 * decimation + 1;
    const double cutoff = 0.5 / decimation;  // cycles per input sample
    std::vector<double> h(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double m = i - (n - 1) / 2.0;
        const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * m) / (kPi * m);
        const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / (n - 1)) + 0.08 * std::cos(4 * kPi * i / (n - 1));
        h[size_t(i)] = sinc * w;
        sum += h[size_t(i)];
    }
    std::vector<float> taps(static_cast<size_t>(n));
    // Dividing by the sum gives the filter a gain of exactly 1 at 0 Hz.
    for (int i = 0; i < n; ++i) taps[size_t(i)] = float(h[size_t(i)] / sum);
    return taps;
}

int32_t roundToInt32(float v) {
    // Clamping before rounding keeps llround's result within int32.
    const double d = std::clamp(double(v), -2147483648.0, 2147483647.0);
    return int32_t(std::llround(d));
}

}  // namespace

ChannelCutter::ChannelCutter(int decimation, double deviceRate)
    : decimation_(std::max(1, decimation)),
      deviceRate_(deviceRate),
      taps_(designLowPass(decimation_)),
      histI_(taps_.size() - 1, 0.0f),
      histQ_(taps_.size() - 1, 0.0f),
      outputGain_(float(std::sqrt(double(decimation_)))) {}

void ChannelCutter::process(const int16_t* iq, size_t frames, std::vector<int32_t>& out) {
    const size_t keep = taps_.size() - 1;
    histI_.resize(keep + frames);
    histQ_.resize(keep + frames);

    // Mix the channel's centre down to 0 Hz.
    const double step = -offsetHz_ / deviceRate_;
    for (size_t start = 0; start < frames; start += kSubBlock) {
        const size_t n = std::min(kSubBlock, frames - start);
        // Re-seeding the oscillator from phase_ every 64 samples keeps the float error from
        // repeated multiplication by rot from building up beyond one sub-block.
        std::complex<float> z(float(std::cos(2 * kPi * phase_)), float(std::sin(2 * kPi * phase_)));
        const std::complex<float> rot(float(std::cos(2 * kPi * step)), float(std::sin(2 * kPi * step)));
        for (size_t i = 0; i < n; ++i) {
            const size_t k = start + i;
            const std::complex<float> x{float(iq[2 * k]), float(iq[2 * k + 1])};
            const std::complex<float> y = x * z;
            histI_[keep + k] = y.real();
            histQ_[keep + k] = y.imag();
            z *= rot;
        }
        phase_ += step * double(n);
        // Keeps phase_ in [0, 1) so the double does not grow and lose precision over a long
        // stream.
        phase_ -= std::floor(phase_);
    }

    // Filter and decimate: one output for every decimation-th input sample.
    const size_t ntaps = taps_.size();
    size_t k = phaseInDecimation_;
    for (; k < frames; k += size_t(decimation_)) {
        // Input sample k sits at index keep+k, so taps applied from index k cover the ntaps
        // samples ending at k, reaching back into the previous call's history.
        const float* xi = histI_.data() + k;  // window ending at input sample k
        const float* xq = histQ_.data() + k;
        float si = 0, sq = 0;
        for (size_t t = 0; t < ntaps; ++t) {
            si += taps_[t] * xi[t];
            sq += taps_[t] * xq[t];
        }
        out.push_back(roundToInt32(si * outputGain_));
        out.push_back(roundToInt32(sq * outputGain_));
    }
    // k stops at the first index at or past frames, and the excess carries over. With a decimation
    // of 4 and 10 frames from phase 0, outputs come at 0, 4 and 8, k reaches 12, and the next call
    // starts at sample 2.
    phaseInDecimation_ = k - frames;

    // Moves the last keep mixed samples to the front and shrinks the buffers back, so between
    // calls they hold exactly taps-1 samples of history.
    std::copy(histI_.end() - long(keep), histI_.end(), histI_.begin());
    std::copy(histQ_.end() - long(keep), histQ_.end(), histQ_.begin());
    histI_.resize(keep);
    histQ_.resize(keep);
}

}  // namespace quorvan_sim
