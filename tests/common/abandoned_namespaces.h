#pragma once

// Network namespaces named PREFIX + PID + ... whose creating test process is gone (killed at a
// time-out before its clean-up): the next run deletes them.

#include <string>
#include <vector>

namespace test_common {

std::vector<std::string> abandonedNamespaces(const std::string& prefix);

}  // namespace test_common
