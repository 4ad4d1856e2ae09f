/*
 * Checks a sample rate the server states against fixed plausible bounds and, when the rate lies
 * outside them, builds the reason the session fails with.
 */
#include "protocol/stated_rate.h"

#include <algorithm>
#include <cmath>

#include "protocol/c_locale_number.h"
#include "protocol/rate_text.h"

namespace quorvan_net {

std::string statedRateProblem(double stated, double asked) {
    // A finite asked rate above 100e6 raises the upper bound, so asking 120e6 lets a stated 120e6
    // through. A NaN stated rate fails every comparison and is reported.
    const double largest = std::isfinite(asked) ? std::max(kLargestStatedRate, asked) : kLargestStatedRate;
    if (stated == 0 || (stated >= kSmallestStatedRate && stated <= largest)) return {};
    return "the server stated an implausible sample rate: " + cLocaleFormat("%g", stated) + " S/s (" +
           cLocaleFormat("%g", kSmallestStatedRate) + " S/s to " + rateText(largest) + " expected)";
}

}  // namespace quorvan_net
