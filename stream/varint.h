#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvan_net {

// Unsigned LEB128, at most 10 bytes; the tenth may only carry bit 63.
// Advances pos past the varint; returns false when it is malformed or truncated.
inline bool readVarint(const uint8_t* bytes, size_t length, size_t& pos, uint64_t& value) {
    uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= length) return false;
        const uint8_t b = bytes[pos++];
        if (i == 9 && b > 1) return false;
        result |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) {
            value = result;
            return true;
        }
    }
    return false;
}

inline int64_t zigzag(uint64_t v) {
    return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

inline uint64_t zigzagEncode(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

}  // namespace quorvan_net
