// The analyse command's spectra and peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "carrier_scan.h"

namespace {

// Full-precision pi, so the test signals and the direct DFT use the same phase steps.
constexpr double kPi = 3.14159265358979323846;

// One test tone: its offset from the centre in hertz (negative below it) and its amplitude in
// decibels relative to full scale.
struct Tone {
    double hz;
    double dbfs;
};

// Builds interleaved I/Q floats, two per frame, by summing each tone as a complex exponential of
// amplitude 10^(dbfs/20), so -20 dBFS gives 0.1; the fixed seed 7 makes the noise identical on
// every run.
std::vector<float> tones(const std::vector<Tone>& list, double rate, size_t frames, double noiseRms = 0) {
    std::vector<float> iq(2 * frames, 0.0f);
    std::mt19937 random(7);
    // A normal distribution needs a positive spread, so it takes 1 when no noise is asked for; in
    // that case it is never sampled.
    std::normal_distribution<double> noise(0, noiseRms > 0 ? noiseRms : 1);
    for (size_t n = 0; n < frames; ++n) {
        std::complex<double> v;
        for (const Tone& t : list) v += std::polar(std::pow(10, t.dbfs / 20), 2 * kPi * t.hz * double(n) / rate);
        if (noiseRms > 0) v += std::complex<double>(noise(random), noise(random));
        iq[2 * n] = float(v.real());
        iq[2 * n + 1] = float(v.imag());
    }
    return iq;
}

// Compares spectrum::fft with the plain sum X[k] = Σ x[t]·e^(−2πikt/n) for sizes 1 to 64, so fft
// must use the negative exponent, keep bins in natural order and leave the result unscaled, since
// the direct sum has no 1/n.
TEST(Spectrum, FftMatchesADirectDft) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> value(-1, 1);
    for (size_t n : {1u, 2u, 8u, 64u}) {
        std::vector<std::complex<double>> x(n);
        for (auto& v : x) v = {value(random), value(random)};
        std::vector<std::complex<double>> fast = x;
        spectrum::fft(fast);
        for (size_t k = 0; k < n; ++k) {
            std::complex<double> direct;
            for (size_t t = 0; t < n; ++t) direct += x[t] * std::polar(1.0, -2 * kPi * double(k * t) / double(n));
            EXPECT_NEAR(std::abs(fast[k] - direct), 0, 1e-9) << "n " << n << " k " << k;
        }
    }
}

// A bin here is 2e6/8192 ≈ 244 Hz wide, so the 10 Hz and 0.1 dB tolerances need strongestPeaks to
// resolve frequency and level finer than a bin; reporting a bin centre would not pass.
TEST(Spectrum, PeaksHaveTheTonesOffsetsAndLevelsStrongestFirst) {
    const double rate = 2e6;
    // Off-bin frequencies on both sides of the centre, in noise like the simulator's floor.
    const auto iq = tones({{-300e3 + 37, -35}, {200e3 + 101, -20}, {600e3, -50}}, rate, 200000, 0.0005);
    // 200000 frames hold 24 whole blocks of 8192, yet blocks is 16, so averaged uses at most the
    // number of blocks it is asked for.
    const spectrum::Spectrum s = spectrum::averaged(iq.data(), 200000, 8192, 16);
    EXPECT_EQ(s.blocks, 16u);
    // The arguments after the spectrum are the sample rate, the number of peaks and a minimum
    // spacing in hertz; the order checked below is by level, not by offset.
    const auto peaks = spectrum::strongestPeaks(s, rate, 3, 0);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[0].offsetHz, 200e3 + 101, 10);
    EXPECT_NEAR(peaks[0].dbfs, -20, 0.1);
    EXPECT_NEAR(peaks[1].offsetHz, -300e3 + 37, 10);
    EXPECT_NEAR(peaks[1].dbfs, -35, 0.1);
    EXPECT_NEAR(peaks[2].offsetHz, 600e3, 10);
    EXPECT_NEAR(peaks[2].dbfs, -50, 0.3);
}

// The 103 kHz tone is 3 kHz from the -20 dBFS one. With no spacing all three tones are reported;
// with 10 kHz the weaker neighbour is dropped, and the -40 dBFS tone moves up to second.
TEST(Spectrum, PeaksCloserThanTheSpacingCountOnce) {
    const double rate = 1e6;
    const auto iq = tones({{100e3, -20}, {103e3, -26}, {-200e3, -40}}, rate, 65536);
    const spectrum::Spectrum s = spectrum::averaged(iq.data(), 65536, 4096, 8);
    const auto apart = spectrum::strongestPeaks(s, rate, 3, 0);
    ASSERT_EQ(apart.size(), 3u);
    EXPECT_NEAR(apart[1].offsetHz, 103e3, 10);
    const auto merged = spectrum::strongestPeaks(s, rate, 3, 10e3);
    // Only the first two places are checked, since something else may fill the third.
    ASSERT_GE(merged.size(), 2u);
    EXPECT_NEAR(merged[0].offsetHz, 100e3, 10);
    EXPECT_NEAR(merged[1].offsetHz, -200e3, 10);
}

// A frequency-modulated carrier: its lines spread over twice the deviation.
std::vector<float> fmCarrier(double offsetHz, double dbfs, double deviationHz, double toneHz, double rate,
                             size_t frames) {
    std::vector<float> iq(2 * frames);
    const double amplitude = std::pow(10, dbfs / 20);
    double phase = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double f = offsetHz + deviationHz * std::sin(2 * kPi * toneHz * double(n) / rate);
        // Integrates the instantaneous frequency into the phase sample by sample, so the carrier
        // stays continuous while its frequency swings ±deviationHz around offsetHz at toneHz.
        phase += 2 * kPi * f / rate;
        iq[2 * n] = float(amplitude * std::cos(phase));
        iq[2 * n + 1] = float(amplitude * std::sin(phase));
    }
    return iq;
}

// A 75 kHz deviation spreads the power over about 150 kHz of lines. measureBand, summing 200 kHz
// around the strongest line, must recover both the full -25 dBFS and a centre near 600 kHz.
TEST(Spectrum, ABandMeasuresAModulatedCarrierWhole) {
    const double rate = 2e6;
    const auto iq = fmCarrier(600e3, -25, 75e3, 1000, rate, 262144);
    const spectrum::Spectrum s = spectrum::averaged(iq.data(), 262144, 8192, 32);
    const auto peaks = spectrum::strongestPeaks(s, rate, 1, 0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_LT(peaks[0].dbfs, -30);  // one line holds a small part of the power
    const spectrum::Peak whole = spectrum::measureBand(s, rate, peaks[0], 200e3);
    EXPECT_NEAR(whole.offsetHz, 600e3, 2e3);
    EXPECT_NEAR(whole.dbfs, -25, 0.2);
    // A pure tone keeps its frequency and level in a band.
    const auto tone = tones({{-300e3, -35}}, rate, 65536);
    const spectrum::Spectrum t = spectrum::averaged(tone.data(), 65536, 8192, 8);
    // The [0] relies on strongestPeaks finding the tone; a band around a pure tone must give the
    // same result as the peak alone.
    const spectrum::Peak band = spectrum::measureBand(t, rate, spectrum::strongestPeaks(t, rate, 1, 0)[0], 200e3);
    EXPECT_NEAR(band.offsetHz, -300e3, 10);
    EXPECT_NEAR(band.dbfs, -35, 0.05);
}

// 4095 frames are one short of a 4096-frame block, so nothing is averaged and strongestPeaks must
// return an empty list.
TEST(Spectrum, TooFewFramesGiveNoBlocksAndNoPeaks) {
    const auto iq = tones({{1e3, -10}}, 48e3, 4095);
    const spectrum::Spectrum s = spectrum::averaged(iq.data(), 4095, 4096, 8);
    EXPECT_EQ(s.blocks, 0u);
    EXPECT_TRUE(spectrum::strongestPeaks(s, 48e3, 5, 0).empty());
}

TEST(Spectrum, SamplesThatAreNotNumbersCountAsZero) {
    auto iq = tones({{12e3, -6}}, 96e3, 8192);
    iq[100] = std::numeric_limits<float>::quiet_NaN();
    iq[2001] = std::numeric_limits<float>::infinity();
    const spectrum::Spectrum s = spectrum::averaged(iq.data(), 8192, 1024, 8);
    const auto peaks = spectrum::strongestPeaks(s, 96e3, 1, 0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_TRUE(std::isfinite(peaks[0].dbfs));
    EXPECT_NEAR(peaks[0].offsetHz, 12e3, 50);
}

// An all-zero input has zero power in every bin, and strongestPeaks must report nothing for it.
TEST(Spectrum, SilenceHasNoPeaks) {
    const std::vector<float> zeros(2 * 4096, 0.0f);
    const spectrum::Spectrum s = spectrum::averaged(zeros.data(), 4096, 1024, 4);
    EXPECT_TRUE(spectrum::strongestPeaks(s, 1e6, 5, 0).empty());
}

}  // namespace
