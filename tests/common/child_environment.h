#pragma once

#include <string>
#include <vector>

#include "common/child_process.h"

namespace test_common {

// The environment a child gets: `current` ("NAME=value" entries) with the options' changes.
// Windows compares names without regard to case.
std::vector<std::string> childEnvironment(const std::vector<std::string>& current, const ChildOptions& options,
                                          bool namesIgnoreCase);

}  // namespace test_common
