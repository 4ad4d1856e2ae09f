/*
 * Decodes DNS names from a received datagram, following compression pointers, and lower-cases
 * names for use as keys.
 */
#include "discovery/dns_names.h"

#include "discovery/mdns_constants.h"

namespace quorvan_net {
namespace mdns {

namespace {

void appendEscaped(std::string& text, const uint8_t* label, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(label[i]);
        if (c == '.' || c == '\\') text += '\\';
        text += c;
    }
}

}  // namespace

bool readName(const uint8_t* data, size_t size, size_t offset, DnsName& name, size_t& end) {
    // name is cleared first, but on failure `end` may already hold the offset set at the first
    // pointer.
    name = DnsName{};
    size_t position = offset;
    size_t wireLength = 1;  // the final zero
    int pointers = 0;
    bool first = true;
    for (;;) {
        if (position >= size) return false;
        const uint8_t length = data[position];
        if (length >= kPointerMark) {
            // The pointer cap also ends loops, such as a pointer back to itself.
            if (position + 1 >= size || ++pointers > kMaxPointersPerName) return false;
            if (pointers == 1) end = position + 2;
            // The low six bits of the mark byte and the next byte form a 14-bit offset from the
            // start of the datagram; for the bytes C0 0C that is 12, just past the header.
            position = (static_cast<size_t>(length & 0x3F) << 8) | data[position + 1];
            continue;
        }
        if (length == 0) {
            if (pointers == 0) end = position + 1;
            return true;
        }
        wireLength += 1 + length;
        if (wireLength > kMaxNameLength || position + 1 + length > size) return false;
        const uint8_t* label = data + position + 1;
        if (first) {
            name.firstLabel.assign(reinterpret_cast<const char*>(label), length);
        } else {
            name.text += '.';
        }
        appendEscaped(name.text, label, length);
        first = false;
        position += 1 + length;
    }
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace mdns
}  // namespace quorvan_net
