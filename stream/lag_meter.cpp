#include "lag_meter.h"

#include <algorithm>

namespace quorvan_net {

double LagMeter::observe(int64_t localNs, int64_t serverNs) {
    const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(localNs) - static_cast<uint64_t>(serverNs));
    if (!known_ || offset < baseline_) {
        baseline_ = offset;
    } else {
        const double elapsed = static_cast<double>(std::max<int64_t>(0, localNs - lastLocalNs_));
        const int64_t creep = static_cast<int64_t>(elapsed * kCreep);
        baseline_ += std::min(offset - baseline_, creep);
    }
    known_ = true;
    lastLocalNs_ = localNs;
    lagSeconds_ = static_cast<double>(offset - baseline_) * 1e-9;
    return lagSeconds_;
}

}  // namespace quorvan_net
