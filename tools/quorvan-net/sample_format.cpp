/*
 * Converts float samples into the output formats and maps each format to its name, SigMF datatype
 * and value size. One table drives choices, parse and the lookups. convert dispatches to one
 * writer per format, and each writer writes little-endian bytes whatever the host's byte order.
 */
#include "sample_format.h"

#include <cmath>
#include <cstring>

namespace sample_format {

namespace {

struct Entry {
    Format format;
    const char* name;
    const char* sigmf;
    size_t valueBytes;
};

constexpr Entry kFormats[] = {
    {Format::kCf32, "cf32", "cf32_le", 4},
    {Format::kCs16, "cs16", "ci16_le", 2},
    {Format::kCu8, "cu8", "cu8", 1},
};

const Entry& entryOf(Format format) {
    for (const Entry& e : kFormats)
        if (e.format == format) return e;
    // A format missing from the table falls back to cf32's entry.
    return kFormats[0];
}

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    // The value 1 has 1 as its first byte in memory only on a little-endian host.
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void toCf32(const float* in, size_t count, uint8_t* out) {
    if (hostIsLittleEndian()) {
        std::memcpy(out, in, count * sizeof(float));
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &in[i], sizeof bits);
        // On a big-endian host, each float's bit pattern is written least significant byte first.
        for (int b = 0; b < 4; ++b) out[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(bits >> (8 * b));
    }
}

// In double, where the rounding is exact (in cu8, a value too tiny to move 127.5 counts as
// zero). The clip comes first, so the truncating conversion never sees a value out of range
// (nor NaN, which the first select turns into the zero). Branch-free, so that the loops
// vectorise (see CMakeLists.txt).
void toCs16(const float* in, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        // Example: 0.5 gives 16383.5, plus 0.5 gives 16384; -0.5 gives -16383.5, minus 0.5 gives
        // -16384.
        double v = static_cast<double>(in[i]) * 32767.0;
        v = v == v ? v : 0.0;
        v = v < -32768.0 ? -32768.0 : v;
        v = v > 32767.0 ? 32767.0 : v;
        const int32_t r = static_cast<int32_t>(v + std::copysign(0.5, v));
        // The conversion to uint16 is modular, so -1 becomes 0xFFFF and is written as bytes FF FF,
        // low byte first.
        const uint16_t u = static_cast<uint16_t>(r);
        out[2 * i] = static_cast<uint8_t>(u);
        out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
}

void toCu8(const float* in, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        // Example: x = 0 gives 127.5, rounded to 128; x = -1 gives 0; x = 1 gives 255. After the
        // clip v is never negative, so adding 0.5 and truncating rounds half up.
        double v = 127.5 + 127.5 * static_cast<double>(in[i]);
        // NaN fails v == v and becomes 127.5, which is written as 128.
        v = v == v ? v : 127.5;
        v = v < 0.0 ? 0.0 : v;
        v = v > 255.0 ? 255.0 : v;
        out[i] = static_cast<uint8_t>(static_cast<int32_t>(v + 0.5));
    }
}

}  // namespace

std::string choices() {
    std::string text;
    for (const Entry& e : kFormats) text += (text.empty() ? "" : "|") + std::string(e.name);
    return text;
}

// Only an exact, case-sensitive match with a table name is accepted.
bool parse(const std::string& text, Format& format) {
    for (const Entry& e : kFormats) {
        if (text == e.name) {
            format = e.format;
            return true;
        }
    }
    return false;
}

const char* name(Format format) { return entryOf(format).name; }
const char* sigmfDatatype(Format format) { return entryOf(format).sigmf; }
size_t valueBytes(Format format) { return entryOf(format).valueBytes; }

void convert(Format format, const float* values, size_t count, uint8_t* out) {
    switch (format) {
    case Format::kCf32: toCf32(values, count, out); break;
    case Format::kCs16: toCs16(values, count, out); break;
    case Format::kCu8: toCu8(values, count, out); break;
    }
}

}  // namespace sample_format
