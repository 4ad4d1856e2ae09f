#pragma once

// How a caller asks a network operation that is waiting to give up: another thread (or a
// signal handler) sets the flag; every wait is cut into short slices that look at it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "net/net_error.h"

namespace quorvan_net {

// Non-zero once stopping is asked; nullptr means nobody will ask.
using StopFlag = const std::atomic<uint8_t>*;

// The longest single wait, so that a stop is noticed within about twice this.
constexpr int kStopSliceMs = 50;

inline bool stopRequested(StopFlag stop) { return stop != nullptr && stop->load() != 0; }

inline void throwIfStopped(StopFlag stop) {
    if (stopRequested(stop)) throw NetError("stopped", NetErrorKind::kStopped);
}

// Milliseconds until the deadline, cut to one slice; 0 once it has passed.
inline int sliceUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left < kStopSliceMs ? static_cast<int>(left) : kStopSliceMs;
}

}  // namespace quorvan_net
