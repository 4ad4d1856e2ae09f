#include "net/clean_text.h"

#include <cstdio>

namespace quorvan_net {

namespace {

// Length of the well-formed UTF-8 sequence at `i` (at least two bytes), or 0.
std::size_t utf8Sequence(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    // Narrowing the second byte refuses overlong forms after E0 and F0, surrogates after ED and
    // points above U+10FFFF after F4; for example E0 80 80 is refused.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // Leads C0 and C1 are left out because they could only encode ASCII overlong.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // The length check comes before reading any following byte, so a sequence cut off at the end
    // of the text gives 0.
    if (length == 0 || i + length > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

unsigned codePoint(const std::string& s, std::size_t i, std::size_t length) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
    // Example: C2 9B gives ((0xC2 & 0x1F) << 6) | (0x9B & 0x3F) = 0x80 | 0x1B = 0x9B, a C1
    // control, which is then escaped.
    unsigned value = at(i) & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (at(i + k) & 0x3Fu);
    return value;
}

// Code points that act rather than show: C1 controls (a terminal takes U+009B as CSI), the
// bidirectional embeddings, overrides, isolates and marks, and the line and paragraph
// separators.
bool actsOnDisplay(unsigned point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

std::string cleanText(const std::string& peerText, TextLayout layout) {
    std::string out;
    out.reserve(peerText.size());
    for (std::size_t i = 0; i < peerText.size();) {
        const unsigned char byte = static_cast<unsigned char>(peerText[i]);
        const bool layoutByte = layout == TextLayout::kBlock && (byte == '\n' || byte == '\t');
        if ((byte >= 0x20 && byte < 0x7F) || layoutByte) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // Bytes below 0x80 that reach this point are controls or DEL, so they skip the UTF-8
        // check.
        const std::size_t sequence = byte >= 0x80 ? utf8Sequence(peerText, i) : 0;
        if (sequence == 0) {
            // The bad byte is escaped alone and the scan resumes at the next one, so it cannot
            // swallow the valid text after it.
            appendEscape(out, "\\x%02x", byte);
            ++i;
            continue;
        }
        const unsigned point = codePoint(peerText, i, sequence);
        if (actsOnDisplay(point)) {
            appendEscape(out, "\\u%04x", point);
        } else {
            out.append(peerText, i, sequence);
        }
        i += sequence;
    }
    return out;
}

}  // namespace quorvan_net
