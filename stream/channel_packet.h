#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_packet.h"

namespace quorvan_net {

// Unwraps a narrow-channel packet into 32-bit channel values. limit bounds the
// inner sample count; exceeding it fails with an empty reason, before decoding.
bool parseChannelPacket(StreamState& state, const uint8_t* bytes, size_t length, int32_t limit,
                        std::vector<int32_t>& out, std::string& reason, PacketHeader* innerHeader = nullptr);

}  // namespace quorvan_net
