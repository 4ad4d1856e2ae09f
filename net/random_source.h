#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvan_net {

// The calling thread's generator for WebSocket keys and masks; no lock needed.
uint32_t threadRandom();

// `bytes` bytes from the TLS code's CTR_DRBG (seeded from the system's entropy), as lower-case
// hex: for names that stand in for a secret and must not be guessed. Throws NetError when the
// generator fails.
std::string unguessableHex(std::size_t bytes);

}  // namespace quorvan_net
