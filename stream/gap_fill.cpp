/*
 * Turns gap durations into frame counts at the asked rate, capping each gap at kLargestFillSeconds
 * and charging a budget shared by the whole run, so later gaps get only what earlier ones left.
 */
#include "gap_fill.h"

#include <algorithm>
#include <cmath>

namespace quorvan_net {

namespace {

constexpr double kMostFrames = 4611686018427387904.0;  // 2^62

}  // namespace

GapFill::GapFill(double rate, double budgetSeconds) : rate_(rate), budgetLeft_(framesIn(budgetSeconds, rate)) {}

uint64_t GapFill::framesIn(double seconds, double rate) {
    const double frames = std::round(seconds * rate);
    // Also catches NaN and negative products, which fill nothing.
    if (!(frames > 0)) return 0;
    return frames < kMostFrames ? static_cast<uint64_t>(frames) : static_cast<uint64_t>(kMostFrames);
}

uint64_t GapFill::take(double seconds) {
    if (!(seconds > 0)) return 0;
    const double capped = std::min(seconds, kLargestFillSeconds);
    const uint64_t frames = std::min(framesIn(capped, rate_), budgetLeft_);
    budgetLeft_ -= frames;
    return frames;
}

}  // namespace quorvan_net
