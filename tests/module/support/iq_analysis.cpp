/*
 * Measures received IQ in dB against full scale 1.0. toneLevelDb mixes the samples down by the
 * offset and averages them, and powerDb averages the squared magnitudes. Both return -200 for
 * empty input.
 */
#include "iq_analysis.h"

#include <cmath>
#include <complex>

namespace module_test {

namespace {

constexpr double kFloorDb = -200;

// Zero amplitude gives the floor instead of minus infinity.
double toDb(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : kFloorDb; }

}  // namespace

double toneLevelDb(const std::vector<dsp::complex_t>& samples, double offsetHz, double rate) {
    if (samples.empty() || rate <= 0) return kFloorDb;
    // The negative step moves the offset tone to 0 Hz. A tone of amplitude 0.5 there sums to about
    // 0.5·N, which reads about -6.02 dB.
    const double step = -2 * M_PI * offsetHz / rate;
    std::complex<double> sum = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        // The phase from the index each time: no drift over a million samples.
        const double phase = std::fmod(step * double(n), 2 * M_PI);
        sum += std::complex<double>(samples[n].re, samples[n].im) * std::polar(1.0, phase);
    }
    return toDb(std::abs(sum) / double(samples.size()));
}

double powerDb(const std::vector<dsp::complex_t>& samples) {
    if (samples.empty()) return kFloorDb;
    double power = 0;
    for (const dsp::complex_t& s : samples) power += double(s.re) * s.re + double(s.im) * s.im;
    // The tiny term keeps the log finite for all-zero samples.
    return 10 * std::log10(power / double(samples.size()) + 1e-30);
}

}  // namespace module_test
