/*
 * Deadlines are points on the steady clock, so wall-clock changes never move them;
 * millisecondsLeft turns one into whole milliseconds to wait, truncated toward zero.
 */
#pragma once

#include <chrono>

namespace test_common {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline deadlineIn(std::chrono::milliseconds limit) { return Clock::now() + limit; }

// Milliseconds left until the deadline, never negative.
inline long long millisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

}  // namespace test_common
