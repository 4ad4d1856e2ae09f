#pragma once

#include <string>

namespace quorvan_sim {

// A decimal whole number from lo to hi and nothing after it, as the command line and the
// console take them.
bool parseWholeNumber(const std::string& text, int lo, int hi, int& out);

}  // namespace quorvan_sim
