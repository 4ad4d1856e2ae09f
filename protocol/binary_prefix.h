#pragma once

#include <cstdint>

namespace quorvan_net {

// First byte of a binary WebSocket message: what follows is a full-band stream packet,
// or (0x10, channel number) and a channel packet. The low four bits are always 0.
constexpr uint8_t kFullBandPrefix = 0x00;
constexpr uint8_t kChannelPrefix = 0x10;
constexpr uint8_t kPrefixReservedBits = 0x0F;

}  // namespace quorvan_net
