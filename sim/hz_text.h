#pragma once

#include <cstdio>
#include <string>

namespace quorvan_sim {

// A frequency or rate in whole hertz, as the event lines and refusals print it.
inline std::string formatHz(double hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", hz);
    return text;
}

}  // namespace quorvan_sim
