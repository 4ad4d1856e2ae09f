#pragma once

#include <cstdint>

namespace quorvan_net {

// a - b as the packet format's wrapping timestamps have it: never an overflow, whatever a
// server stamps.
inline int64_t wrappingDifference(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace quorvan_net
