#pragma once

// Removes the DC spike: a one-pole tracker per component with a time constant of 1 ms of
// samples, whose estimate carries over from call to call.

#include <cstddef>

namespace quorvan_net {

class DcTracker {
public:
    // The tracker's step for the effective rate (narrow channel first, then full band).
    static float alphaFor(double narrowRate, double rate);

    // Writes `count` interleaved I/Q samples of `in`, less the tracked offset, to `out`
    // (which may be `in`).
    void apply(const float* in, float* out, size_t count, float alpha);
    void reset();

    float i() const { return dcI_; }
    float q() const { return dcQ_; }

private:
    float dcI_ = 0;
    float dcQ_ = 0;
};

}  // namespace quorvan_net
