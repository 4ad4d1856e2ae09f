#pragma once

#include <cstdint>

namespace quorvan_net {

// The calling thread's generator for WebSocket keys and masks; no lock needed.
uint32_t threadRandom();

}  // namespace quorvan_net
