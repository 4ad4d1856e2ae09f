/*
 * Converts parameter records between raw bytes and the padded Base64 text they travel in, and
 * reads and writes the little-endian numbers inside them. decodeRecordMembers looks up the "dev",
 * "a" and "b" members of a parsed message and hands each string to decodeRecord. decodeRecord
 * checks the length, decodes four characters at a time through decodeGroup and sextet, and copies
 * into the caller's record only once every group and the total size agree. encodeRecord goes the
 * other way, three bytes to four characters.
 */
#include "protocol/param_records.h"

#include <algorithm>
#include <cstring>

namespace quorvan_net {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value in kAlphabet's order; '=' and any other character give -1,
// which decodeGroup treats as failure.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One group of four characters into up to three bytes; padding only where `last` allows it.
// Returns the number of bytes, or -1.
int decodeGroup(const char* group, bool last, uint8_t bytes[3]) {
    int padding = 0;
    // Only the final group may carry '='. Elsewhere an '=' reaches sextet and fails. "xx==" counts
    // as two padding characters and "xxx=" as one; "xx=y" is not padding and fails in sextet.
    if (last && group[3] == '=') padding = group[2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (int i = 0; i < 4 - padding; ++i) {
        const int value = sextet(group[i]);
        if (value < 0) return -1;
        bits = bits << 6 | static_cast<uint32_t>(value);
    }
    // Shifting by the padding lines the bits up as if all four characters were present, so
    // bytes[0] is always bits 23..16.
    bits <<= 6 * padding;
    // Bits that the padding leaves unused must be zero, so each record has one spelling.
    if (padding == 1 && (bits & 0xFF) != 0) return -1;
    // For example, "QQ==" passes: 'Q' is 16 (010000), so the bits under the padding are zero, and
    // it yields the single byte 0x41. "QR==" fails because 'R' (17) leaves a 1 in those bits.
    if (padding == 2 && (bits & 0xFFFF) != 0) return -1;
    bytes[0] = static_cast<uint8_t>(bits >> 16);
    bytes[1] = static_cast<uint8_t>(bits >> 8);
    bytes[2] = static_cast<uint8_t>(bits);
    // Gives 3, 2 or 1 bytes for 0, 1 or 2 padding characters.
    return 3 - padding;
}

void decodeMember(const JsonValue& message, const char* key, uint8_t* record, size_t size, bool& valid) {
    // An absent or non-string member changes neither the record nor the flag. For a string, the
    // flag takes the result, and a failed decode leaves the old bytes in place, now flagged
    // invalid.
    const JsonValue& value = member(message, key);
    if (value.kind != JsonValue::kString) return;
    valid = decodeRecord(value.text, record, size);
}

}  // namespace

std::string encodeRecord(const uint8_t* bytes, size_t size) {
    std::string out;
    // ceil(size/3)*4 characters, so a 64-byte record gives 88 characters and a 144-byte record
    // gives 192.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // In a final group of 1 or 2 bytes, the missing bytes stay zero in bits and '=' replaces
        // their sextets. This is exactly the form decodeGroup's zero-bit check accepts.
        const size_t left = size - i;
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) bits |= bytes[i + 2];
        out.push_back(kAlphabet[bits >> 18 & 63]);
        out.push_back(kAlphabet[bits >> 12 & 63]);
        out.push_back(left > 1 ? kAlphabet[bits >> 6 & 63] : '=');
        out.push_back(left > 2 ? kAlphabet[bits & 63] : '=');
    }
    return out;
}

bool decodeRecord(const std::string& text, uint8_t* out, size_t size) {
    // The length check comes first, so for size 64 the text must be exactly 88 characters before
    // any group is looked at.
    if (text.size() != (size + 2) / 3 * 4) return false;
    std::string decoded;
    // Decodes into scratch space so that `out` is written only after every group has passed.
    decoded.reserve(size + 2);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint8_t bytes[3];
        const int count = decodeGroup(text.data() + i, i + 4 == text.size(), bytes);
        if (count < 0) return false;
        decoded.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    // The length check alone does not fix the byte count. 88 characters with no padding decode to
    // 66 bytes and fail here for size 64; only the form ending in "==" gives 64.
    if (decoded.size() != size) return false;
    std::copy(decoded.begin(), decoded.end(), out);
    return true;
}

void decodeRecordMembers(const JsonValue& message, ParamRecords& records) {
    // Each member is decoded on its own, so a bad "dev" does not stop "a" or "b".
    decodeMember(message, "dev", records.dev.data(), records.dev.size(), records.devValid);
    decodeMember(message, "a", records.tunerA.data(), records.tunerA.size(), records.tunerAValid);
    decodeMember(message, "b", records.tunerB.data(), records.tunerB.size(), records.tunerBValid);
}

double readDouble(const uint8_t* record, size_t offset) {
    uint64_t bits = 0;
    // Builds the value from the highest-offset byte down, so record[offset] ends up least
    // significant whatever the host's byte order. The caller keeps offset + 8 within the record.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | record[offset + static_cast<size_t>(i)];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeDouble(uint8_t* record, size_t offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Writes the least significant byte first, the mirror of readDouble.
    for (size_t i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t readInt32(const uint8_t* record, size_t offset) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | record[offset + static_cast<size_t>(i)];
    // The bits are reinterpreted as signed, so bytes FF FF FF FF read as -1.
    return static_cast<int32_t>(bits);
}

void writeInt32(uint8_t* record, size_t offset, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    // Converting to unsigned first keeps the shifts defined for negative values; -1 is written as
    // FF FF FF FF.
    for (size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace quorvan_net
