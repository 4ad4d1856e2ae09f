/*
 * Accepts text only when strtol consumes all of it and the value lies in [lo, hi]; out changes
 * only on success.
 */
#include "whole_number.h"

#include <cstdlib>

namespace quorvan_sim {

bool parseWholeNumber(const std::string& text, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

}  // namespace quorvan_sim
