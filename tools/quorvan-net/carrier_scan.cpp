/*
 * Builds averaged power spectra of interleaved float I/Q and finds carriers in them. averaged
 * windows evenly spread blocks, runs each through the radix-2 fft and sums the squared magnitudes.
 * strongestPeaks ranks local maxima and measures each one by its lobe's summed power and centroid.
 * measureBand instead re-centres a wider band on its own power centroid. Both measurers turn power
 * into dBFS through the toneScale that averaged stores, so they need a Spectrum made by averaged.
 */
#include "carrier_scan.h"

#include <algorithm>
#include <cmath>

namespace spectrum {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half the width of the Blackman-Harris main lobe, in bins: the power of a tone lies within.
constexpr long kLobeBins = 4;

// The window divides by n rather than n-1, which makes it the periodic form.
std::vector<double> blackmanHarris(size_t n) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = 2 * kPi * double(i) / double(n);
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// A single NaN or infinity would otherwise spread through every bin of the block's transform.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Reads window.size() frames, two floats each, starting at iq. scratch must already hold that many
// entries; each bin's squared magnitude is added to power.
void addBlock(const float* iq, const std::vector<double>& window, std::vector<std::complex<double>>& scratch,
              std::vector<double>& power) {
    for (size_t i = 0; i < window.size(); ++i)
        scratch[i] = std::complex<double>(finiteOrZero(iq[2 * i]), finiteOrZero(iq[2 * i + 1])) * window[i];
    fft(scratch);
    for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(scratch[k]);
}

}  // namespace

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal permutation: j is i's bit-reversed counter, incremented from the top bit down.
    // Each pair swaps once, only when i < j. For n=8, i=1 pairs with 4 and i=3 pairs with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Butterfly passes double the span each time. The negative angle makes this a forward
    // transform with no 1/n scaling.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * kPi / double(len);
        for (size_t start = 0; start < n; start += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * double(k));
                const std::complex<double> u = a[start + k];
                const std::complex<double> v = a[start + k + len / 2] * w;
                a[start + k] = u + v;
                a[start + k + len / 2] = u - v;
            }
        }
    }
}

Spectrum averaged(const float* iq, size_t frames, size_t fftSize, size_t maxBlocks) {
    Spectrum s;
    if (fftSize == 0 || frames < fftSize || maxBlocks == 0) return s;
    const std::vector<double> window = blackmanHarris(fftSize);
    std::vector<std::complex<double>> scratch(fftSize);
    s.power.assign(fftSize, 0.0);
    const size_t available = frames / fftSize;
    s.blocks = std::min(available, maxBlocks);
    const size_t span = frames - fftSize;
    for (size_t b = 0; b < s.blocks; ++b) {
        // Starts spread from 0 to the last full block. With frames 10000, fftSize 1024 and 4
        // blocks, span is 8976 and the starts are 0, 2992, 5984 and 8976. Since blocks never
        // exceed frames/fftSize, the spacing is at least fftSize, so blocks never overlap.
        const size_t start = s.blocks == 1 ? 0 : span * b / (s.blocks - 1);
        addBlock(iq + 2 * start, window, scratch, s.power);
    }
    double sumSquares = 0;
    for (double w : window) sumSquares += w * w;
    for (double& p : s.power) p /= double(s.blocks);
    // A tone of amplitude A puts A²·n·Σw² into the whole spectrum (Parseval), so dividing a lobe's
    // power by this gives A².
    s.toneScale = double(fftSize) * sumSquares;
    return s;
}

namespace {

struct Candidate {
    long bin;
    double power;
};

// Bins that are the largest within a main lobe on either side.
std::vector<Candidate> localMaxima(const std::vector<double>& p) {
    const long n = static_cast<long>(p.size());
    std::vector<Candidate> out;
    for (long k = 0; k < n; ++k) {
        bool top = p[k] > 0;
        // A bin counts only when it is at least each of the 4 bins to its right and above each of
        // the 4 to its left, with wrap-around. On a flat top only the leftmost bin qualifies, and
        // zero bins never do.
        for (long d = 1; d <= kLobeBins && top; ++d) top = p[k] >= p[(k + d) % n] && p[k] > p[(k - d + n) % n];
        if (top) out.push_back({k, p[k]});
    }
    // Strongest first, so strongestPeaks accepts candidates in falling power.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.power > b.power; });
    return out;
}

// The tone under the lobe around `bin`: its level from the lobe's power, its frequency
// from the lobe's centroid.
Peak measure(const Spectrum& s, long bin, double rate) {
    const long n = static_cast<long>(s.power.size());
    double total = 0, moment = 0;
    // Sums the 9 bins around the peak with wrap-around. The power-weighted mean offset moves the
    // centre off the bin grid.
    for (long d = -kLobeBins; d <= kLobeBins; ++d) {
        const double p = s.power[(bin + d + n) % n];
        total += p;
        moment += p * double(d);
    }
    double centre = double(bin) + (total > 0 ? moment / total : 0);
    // In natural FFT order the upper half holds negative frequencies; with n=1024, centre 1000
    // becomes -24 bins.
    if (centre >= n / 2.0) centre -= n;
    return Peak{centre * rate / double(n), 10 * std::log10(total / s.toneScale)};
}

}  // namespace

std::vector<Peak> strongestPeaks(const Spectrum& s, double rate, size_t count, double minSpacingHz) {
    std::vector<Peak> peaks;
    if (s.power.empty()) return peaks;
    const double binHz = rate / double(s.power.size());
    // Spacing is never less than 8 bins, a full main lobe, so one tone cannot yield two peaks.
    const double spacing = std::max(minSpacingHz, binHz * double(2 * kLobeBins));
    for (const Candidate& c : localMaxima(s.power)) {
        // A candidate too close to an accepted peak is skipped and does not use up count; count 0
        // yields nothing.
        if (peaks.size() == count) break;
        const Peak p = measure(s, c.bin, rate);
        bool apart = true;
        for (const Peak& q : peaks) apart = apart && std::fabs(q.offsetHz - p.offsetHz) >= spacing;
        if (apart) peaks.push_back(p);
    }
    return peaks;
}

Peak measureBand(const Spectrum& s, double rate, const Peak& near, double bandHz) {
    if (s.power.empty()) return near;
    const long n = static_cast<long>(s.power.size());
    const double binHz = rate / double(n);
    // The half-width in bins is at least the lobe's 4. For example, rate 2e6 with n 1024 gives
    // binHz 1953.125, so bandHz 100e3 gives half 25.
    const long half = std::max(kLobeBins, static_cast<long>(bandHz / 2 / binHz));
    // A few recentring steps settle on the band's centroid.
    constexpr int kSteps = 8;
    double centre = near.offsetHz / binHz;
    double total = 0;
    for (int step = 0; step < kSteps; ++step) {
        // Each step re-centres on the rounded centroid from the step before; the total from the
        // last step sets the level.
        const long middle = std::lround(centre);
        double moment = 0;
        total = 0;
        for (long d = -half; d <= half; ++d) {
            // The double modulo keeps negative offsets, which are below-centre frequencies, inside
            // 0..n-1.
            const double p = s.power[((middle + d) % n + n) % n];
            total += p;
            moment += p * double(d);
        }
        // A band with no power returns near unchanged.
        if (total <= 0) return near;
        centre = double(middle) + moment / total;
    }
    return Peak{centre * binHz, 10 * std::log10(total / s.toneScale)};
}

}  // namespace spectrum
