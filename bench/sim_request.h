#pragma once

// What the benchmarks ask the simulator for: its first device, tuned to the centre its
// carriers are placed around.

#include "protocol/client_types.h"

namespace bench_support {

constexpr double kSimCentre = 100e6;

inline quorvan_net::StreamRequest simRequest(double rate, int margin) {
    quorvan_net::StreamRequest r;
    r.serial = "SIM1A0001";
    r.hwVer = 255;
    r.rate = rate;
    r.frequency = kSimCentre;
    r.margin = margin;
    return r;
}

}  // namespace bench_support
