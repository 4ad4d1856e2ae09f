#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Small helpers shared by the stream subcommands (decode, encode, generate).
namespace stream_command {

constexpr int kUsageError = 2;

// long long, not long: long has 32 bits on Windows.
inline bool parseLong(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

inline bool parseDouble(const char* text, double min, double max, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= min && v <= max)) return false;
    out = v;
    return true;
}

// Writes 32-bit floats in little-endian order whatever the host's order.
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

}  // namespace stream_command
