/*
 * Picks the simulator's default carriers whose whole band fits within plus or minus rate/2 of the
 * centre. It then averages an FFT spectrum of the I/Q samples and measures each expected carrier's
 * band, comparing the measured offset and level with the header's tolerances.
 */
#include "carrier_check.h"

#include <cmath>

#include "carrier_scan.h"
#include "sim/signal_source.h"

namespace sdrpp_remote {

namespace {

constexpr size_t kFftSize = 8192;
constexpr size_t kMaxBlocks = 64;
// A tone's band holds its window lobe; the FM carrier's holds its Carson bandwidth.
constexpr double kToneBandHz = 20000;
constexpr double kFmBandHz = 200000;

}  // namespace

std::vector<ExpectedCarrier> simCarriersInBand(double centreHz, double rate) {
    std::vector<ExpectedCarrier> out;
    for (const quorvan_sim::Carrier& c : quorvan_sim::defaultCarriers()) {
        const double offset = c.rfHz - centreHz;
        const double reach = c.fmDeviationHz > 0 ? kFmBandHz / 2 : kToneBandHz / 2;
        // At 1 MS/s the edge is 500 kHz: a tone at +100 kHz passes (100 + 10 < 500), while an FM
        // carrier at +600 kHz does not.
        if (std::fabs(offset) + reach < rate / 2) out.push_back({offset, c.dbfs, c.fmDeviationHz});
    }
    return out;
}

std::vector<MeasuredCarrier> measureCarriers(const std::vector<std::complex<float>>& iq, double rate,
                                             const std::vector<ExpectedCarrier>& expected) {
    // The complex samples are read as interleaved I/Q floats, two per sample.
    static_assert(sizeof(std::complex<float>) == 2 * sizeof(float), "interleaved I/Q");
    const spectrum::Spectrum s =
        spectrum::averaged(reinterpret_cast<const float*>(iq.data()), iq.size(), kFftSize, kMaxBlocks);
    std::vector<MeasuredCarrier> out;
    for (const ExpectedCarrier& e : expected) {
        const bool fm = e.fmDeviationHz > 0;
        const spectrum::Peak p = spectrum::measureBand(s, rate, spectrum::Peak{e.offsetHz, 0}, fm ? kFmBandHz : kToneBandHz);
        MeasuredCarrier m{e, p.offsetHz, p.dbfs, false};
        // With no averaged blocks (too few samples), no carrier matches.
        m.matches = s.blocks > 0 &&
                    std::fabs(p.offsetHz - e.offsetHz) <= (fm ? kFmOffsetToleranceHz : kToneOffsetToleranceHz) &&
                    std::fabs(p.dbfs - e.dbfs) <= kLevelToleranceDb;
        out.push_back(m);
    }
    return out;
}

}  // namespace sdrpp_remote
