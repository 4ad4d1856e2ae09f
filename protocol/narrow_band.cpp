/*
 * Chooses the full-band sample rate that a narrow channel is cut from.
 */
#include "protocol/narrow_band.h"

namespace quorvan_net {

// Rates above a positive maxRate are skipped. With rates 1e6, 3e6, 6e6 and a maxRate of 5e6, the
// answer is 3e6.
double bandRateForNarrow(const Receiver* receiver) {
    if (receiver == nullptr || receiver->rates.empty()) return kDefaultRate;
    double largest = 0;
    double smallestEnough = 0;
    for (double r : receiver->rates) {
        if (receiver->maxRate > 0 && r > receiver->maxRate) continue;
        if (r > largest) largest = r;
        if (r >= kDefaultRate && (smallestEnough == 0 || r < smallestEnough)) smallestEnough = r;
    }
    if (smallestEnough > 0) return smallestEnough;
    return largest > 0 ? largest : kDefaultRate;
}

}  // namespace quorvan_net
