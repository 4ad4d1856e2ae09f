/*
 * Checks how bandRateForNarrow picks the full-band rate a narrow channel is cut from, given a
 * receiver's listed rates and its maximum rate.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "protocol/narrow_band.h"

namespace quorvan_net {
namespace {

struct BandCase {
    const char* what;
    std::vector<double> rates;
    double maxRate;
    double band;
};

TEST(NarrowBand, TheBandAChannelIsCutFrom) {
    // Traced: in the first case 10 MS/s is over the 8 MS/s maximum, and 2.048 MS/s is the smallest
    // remaining rate of at least 2 MS/s. In the second, no rate reaches 2 MS/s, so the largest,
    // 1.5 MS/s, is used. No rates at all, or none under the maximum, falls back to 2 MS/s. A
    // maximum of 0 excludes nothing here.
    const std::vector<BandCase> cases{
        {"smallest of at least 2 MS/s, above the maximum left out", {2048000, 6000000, 10000000}, 8000000, 2048000},
        {"a small band uses its largest rate", {1000000, 1500000}, 0, 1500000},
        {"no rates", {}, 0, 2000000},
        {"every rate above the maximum", {6000000}, 4000000, 2000000},
    };
    for (const BandCase& c : cases) {
        Receiver r;
        r.serial = "1";
        r.rates = c.rates;
        r.maxRate = c.maxRate;
        EXPECT_EQ(bandRateForNarrow(&r), c.band) << c.what;
    }
}

// A null receiver gets the same 2 MS/s fallback as a receiver with no usable rates.
TEST(NarrowBand, WithoutAReceiverTwoMegasamples) { EXPECT_EQ(bandRateForNarrow(nullptr), 2000000); }

}  // namespace
}  // namespace quorvan_net
