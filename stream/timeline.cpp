#include "timeline.h"

#include <algorithm>
#include <cmath>

#include "wrapping_time.h"

namespace quorvan_net {

namespace {

// Longer than any gap, short enough that sums of two stay within int64.
constexpr double kLongestDurationNs = 4e18;

// The nanoseconds `frames` last at `rate` (> 0), at most kLongestDurationNs whatever the rate.
int64_t durationNs(uint64_t frames, double rate) {
    const double ns = static_cast<double>(frames) * 1e9 / rate;
    if (!(ns < kLongestDurationNs)) return static_cast<int64_t>(kLongestDurationNs);
    return static_cast<int64_t>(std::llround(ns));
}

}  // namespace

void StreamTimeline::expectRate(double rate) {
    if (rate != rate_) known_ = false;
    rate_ = rate;
}

StreamTimeline::Result StreamTimeline::packet(int64_t timestampNs, double rate, uint64_t frames) {
    Result result;
    if (!(rate > 0)) {
        known_ = false;
        return result;
    }
    if (known_ && rate == rate_) {
        const int64_t late = wrappingDifference(timestampNs, expectedNs_);
        // Two sample periods, plus the nanoseconds lost to rounding at both ends.
        const int64_t tolerance = std::min(durationNs(2, rate), kLargestGapNs) + 2;
        // Compared before any conversion: at an absurd rate the count is infinite.
        const double lost = late > tolerance ? static_cast<double>(late) * rate / 1e9 : 0;
        if (late < -tolerance || late > kLargestGapNs || !(lost <= static_cast<double>(kLargestGapFrames))) {
            result.step = Step::kClockJump;
        } else if (late > tolerance) {
            result.step = Step::kGap;
            result.frames = static_cast<uint64_t>(std::llround(lost));
        } else {
            result.step = Step::kInTime;
        }
    }
    known_ = true;
    rate_ = rate;
    expectedNs_ = static_cast<int64_t>(static_cast<uint64_t>(timestampNs) + static_cast<uint64_t>(durationNs(frames, rate)));
    return result;
}

}  // namespace quorvan_net
