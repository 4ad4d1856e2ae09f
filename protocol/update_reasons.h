#pragma once

#include <cstdint>

namespace quorvan_net {

// The "reason" bits of an "Update" call, as the receiver API names them: which fields of
// the tuner record the server applies.
constexpr uint32_t kReasonGain = 0x8000;
constexpr uint32_t kReasonFrequency = 0x20000;
constexpr uint32_t kReasonAgc = 0x1000000;

}  // namespace quorvan_net
