/*
 * Unwraps a channel packet: a 5-byte prefix (high nibble E extra bits, low nibble final shift,
 * little-endian 32-bit inner length), an inner packet decoded into state.innerValues, then n*E
 * bits packed least significant first. Each output is ((inner << E) + extra) << shift, clamped to
 * int32; with inner 3, E = 2, extra 01 and shift 1 it is (12 + 1) * 2 = 26.
 */
#include "channel_packet.h"

#include <algorithm>

namespace quorvan_net {

bool parseChannelPacket(StreamState& state, const uint8_t* bytes, size_t length, int32_t limit,
                        std::vector<int32_t>& out, std::string& reason, PacketHeader* innerHeader) {
    reason.clear();
    if (length < 5) {
        reason = "channel packet shorter than its prefix";
        return false;
    }
    const int extraBits = bytes[0] >> 4;
    const int finalShift = bytes[0] & 15;
    const uint64_t innerLength = static_cast<uint64_t>(bytes[1]) | (static_cast<uint64_t>(bytes[2]) << 8) |
                                 (static_cast<uint64_t>(bytes[3]) << 16) | (static_cast<uint64_t>(bytes[4]) << 24);
    // Safe as length >= 5; subtracting rather than adding 5 to innerLength cannot overflow.
    if (length - 5 < innerLength) {
        reason = "channel packet shorter than its inner packet";
        return false;
    }
    PacketHeader header;
    std::vector<int16_t>& inner = state.innerValues;
    if (!decodePacket(state, bytes + 5, static_cast<size_t>(innerLength), limit, inner, header, reason)) return false;
    if (innerHeader) *innerHeader = header;

    const size_t n = inner.size();
    const size_t extraLength = length - 5 - static_cast<size_t>(innerLength);
    // The extra bytes must match exactly: n = 5 and E = 3 need 15 bits, so 2 bytes.
    const size_t expected = extraBits == 0 ? 0 : (n * static_cast<size_t>(extraBits) + 7) / 8;
    if (extraLength != expected) {
        reason = "channel packet's extra bits do not match its samples";
        return false;
    }

    const uint8_t* extra = bytes + 5 + innerLength;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int64_t v = static_cast<int64_t>(inner[i]) * (int64_t{1} << extraBits);
        if (extraBits > 0) {
            // Gather E bits starting at bit i * E, least significant first (at most 3 bytes).
            const size_t bit = i * static_cast<size_t>(extraBits);
            uint32_t window = 0;
            // E is at most 15 and bit % 8 at most 7, so 22 bits, three bytes, suffice; stopping at
            // extraLength keeps the last sample within the extra bytes.
            for (size_t b = bit / 8, shift = 0; b < extraLength && shift < 24; ++b, shift += 8)
                window |= static_cast<uint32_t>(extra[b]) << shift;
            v += (window >> (bit % 8)) & ((1u << extraBits) - 1);
        }
        v *= int64_t{1} << finalShift;
        // A shift of up to 15 can push the value past 32 bits, hence the clamp.
        out[i] = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
    }
    return true;
}

}  // namespace quorvan_net
