#pragma once

// What the impaired-stream cases measure and check: the stream's need on the wire, the
// carriers in a recording, and the tool's status values.

#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace netns_test {

// The level (dBFS) that `quorvan-net analyse` gives the carrier at `offset` (as it prints it,
// "+200.000 kHz") in a float32 recording at `rate`; NaN when it lists none there.
double carrierLevel(const std::string& recording, const std::string& rate, const std::string& offset);

// Seconds since `start`, for the figures the cases print.
double secondsSince(test_common::Clock::time_point start);

// One measured figure, printed so that a run's log can be quoted.
void report(const std::string& what, double value, const char* unit);

}  // namespace netns_test
