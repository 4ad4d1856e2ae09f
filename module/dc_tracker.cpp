/*
 * Removes a slowly tracked DC offset from interleaved I/Q floats, with a one-pole running average
 * per channel whose smoothing follows the stream rate.
 */
#include "module/dc_tracker.h"

#include <cmath>

namespace quorvan_module {

float DcTracker::alphaFor(double narrowRate, double rate) {
    const double r = narrowRate > 0 ? narrowRate : rate;
    // The decay spans 1 ms of samples: at r = 2,000,000, decay = exp(-1/2000) ≈ 0.9995 and alpha ≈
    // 0.0005. A rate of zero or less falls back to that same 2,000,000 value.
    const double decay = r > 0 ? std::exp(-1.0 / (r * 0.001)) : std::exp(-0.0005);
    return static_cast<float>(1.0 - decay);
}

void DcTracker::apply(const float* in, float* out, size_t count, float alpha) {
    for (size_t k = 0; k < count; ++k) {
        const float i = in[2 * k];
        const float q = in[2 * k + 1];
        // The average moves before the subtraction, so each output already has its own sample's
        // share removed.
        dcI_ += (i - dcI_) * alpha;
        out[2 * k] = i - dcI_;
        dcQ_ += (q - dcQ_) * alpha;
        out[2 * k + 1] = q - dcQ_;
    }
}

void DcTracker::reset() {
    dcI_ = 0;
    dcQ_ = 0;
}

}  // namespace quorvan_module
