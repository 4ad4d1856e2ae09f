#pragma once

// The sample formats the tool writes (decode, stream), each interleaved I, Q:
//   cf32  little-endian float32, as decoded (the default)
//   cs16  little-endian int16: round(x * 32767), clipped to [-32768, 32767]
//   cu8   unsigned 8-bit, rtl_sdr's way: round(127.5 + 127.5 * x), clipped to [0, 255]
// Rounding is half away from zero; NaN becomes the format's zero (0, or 128 in cu8).

#include <cstddef>
#include <cstdint>
#include <string>

namespace sample_format {

enum class Format { kCf32, kCs16, kCu8 };

// "cf32|cs16|cu8".
std::string choices();
// One of the names in choices(); false otherwise.
bool parse(const std::string& name, Format& format);
const char* name(Format format);
// The SigMF datatype: "cf32_le", "ci16_le", "cu8".
const char* sigmfDatatype(Format format);
// Bytes of one value (I or Q) and of one frame (I and Q).
size_t valueBytes(Format format);
inline size_t frameBytes(Format format) { return 2 * valueBytes(format); }

// Writes count values into out, which holds count * valueBytes(format) bytes.
void convert(Format format, const float* values, size_t count, uint8_t* out);

}  // namespace sample_format
