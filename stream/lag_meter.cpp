/*
 * Keeps the smallest clock offset seen as a baseline, raises it towards larger offsets only at the
 * creep rate, and reports the distance above it in seconds.
 */
#include "lag_meter.h"

#include <algorithm>

#include "wrapping_time.h"

namespace quorvan_net {

double LagMeter::observe(int64_t localNs, int64_t serverNs) {
    const int64_t offset = wrappingDifference(localNs, serverNs);
    if (!known_ || offset < baseline_) {
        baseline_ = offset;
    } else {
        const double elapsed = static_cast<double>(std::max<int64_t>(0, wrappingDifference(localNs, lastLocalNs_)));
        // Two seconds of local time give elapsed 2e9 ns and creep 2e5 ns, so the baseline rises by
        // at most 200 µs.
        const uint64_t creep = static_cast<uint64_t>(elapsed * kCreep);
        // offset >= baseline_: their distance fits in 64 unsigned bits, and the sum stays at most offset.
        const uint64_t behind = static_cast<uint64_t>(offset) - static_cast<uint64_t>(baseline_);
        baseline_ = static_cast<int64_t>(static_cast<uint64_t>(baseline_) + std::min(behind, creep));
    }
    known_ = true;
    lastLocalNs_ = localNs;
    lagSeconds_ = static_cast<double>(static_cast<uint64_t>(offset) - static_cast<uint64_t>(baseline_)) * 1e-9;
    return lagSeconds_;
}

}  // namespace quorvan_net
