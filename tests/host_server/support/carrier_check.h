#pragma once

// The simulator's carriers looked for in delivered samples: each expected carrier measured
// as the power within a band around where it should be, its frequency as that band's
// power centroid.

#include <complex>
#include <vector>

namespace sdrpp_remote {

struct ExpectedCarrier {
    double offsetHz = 0;  // from the centre of the band
    double dbfs = 0;
    double fmDeviationHz = 0;
};

struct MeasuredCarrier {
    ExpectedCarrier expected;
    double offsetHz = 0;
    double dbfs = 0;
    // Within the tolerances below of where and how strong it should be.
    bool matches = false;
};

// Tolerances: the offset within a few FFT bins for a tone (the FM carrier's centroid wanders
// with its modulation), the level within a few dB (the stream is lossy and DC removal and
// the window take their share).
inline constexpr double kToneOffsetToleranceHz = 1000;
inline constexpr double kFmOffsetToleranceHz = 15000;
inline constexpr double kLevelToleranceDb = 3;

// The simulator's default carriers that lie wholly inside a band of `rate` around `centreHz`.
std::vector<ExpectedCarrier> simCarriersInBand(double centreHz, double rate);

std::vector<MeasuredCarrier> measureCarriers(const std::vector<std::complex<float>>& iq, double rate,
                                             const std::vector<ExpectedCarrier>& expected);

}  // namespace sdrpp_remote
