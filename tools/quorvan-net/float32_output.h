#pragma once

// Samples as the tool writes them (decode, stream): float32 values in little-endian order.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace float32_output {

// Whatever the host's own order.
inline bool writeFloatsLe(std::FILE* out, const float* values, size_t count) {
    if (count == 0) return true;
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1) return std::fwrite(values, sizeof(float), count, out) == count;
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        static_assert(sizeof bits == sizeof(float), "32-bit floats");
        std::memcpy(&bits, &values[i], sizeof bits);
        const uint8_t b[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        if (std::fwrite(b, 1, 4, out) != 4) return false;
    }
    return true;
}

}  // namespace float32_output
