#pragma once

#include <chrono>
#include <thread>

#include "common/deadline.h"

namespace test_common {

// For conditions nothing announces: true as soon as `done` holds, false when it still does
// not once the deadline has passed (it is asked once more then).
template <class Done>
bool pollUntil(Done&& done, Deadline deadline, std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace test_common
