#pragma once

#include <cstdint>

namespace quorvan_net {

// How far behind the server's clock the stream runs. The offset between the local clock and
// a packet's server time holds the network delay and the clocks' difference; the smallest
// offset seen is taken as that baseline, and whatever a packet comes later than it is lag.
//
// Two clocks never run at quite the same pace. When the local one is the faster, the offset
// grows by itself; so the baseline follows a larger offset, but only slowly (kCreep: 100 µs
// a second, far beyond the drift of real clocks and far below a link that cannot keep up).
// A real lag therefore shows at once and would fade only over days; a drift never builds up.
class LagMeter {
public:
    static constexpr double kCreep = 1e-4;

    // The stream reached the local clock at `localNs` (steady) and the server's clock at
    // `serverNs`; the lag in seconds.
    double observe(int64_t localNs, int64_t serverNs);
    // The server's clock jumped: what was learnt about it no longer holds.
    void restart() { known_ = false; }

    double lagSeconds() const { return lagSeconds_; }

private:
    bool known_ = false;
    int64_t baseline_ = 0;
    int64_t lastLocalNs_ = 0;
    double lagSeconds_ = 0;
};

}  // namespace quorvan_net
