#pragma once

// Domain names in received datagrams: labels, compression pointers and their limits.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvan_net {
namespace mdns {

struct DnsName {
    // Labels joined with "."; a "." or "\" byte inside a label is written "\." or "\\" so
    // that the text can be asked for again.
    std::string text;
    std::string firstLabel;  // its bytes as received
};

// Reads the name at `offset`. `end` becomes the offset after the name in its record: after
// the first compression pointer, else after the zero byte. False when the name runs past the
// datagram, follows more than 16 pointers or is longer than 255 octets.
bool readName(const uint8_t* data, size_t size, size_t offset, DnsName& name, size_t& end);

// DNS compares names in ASCII case only; other bytes stay as they are.
std::string asciiLower(std::string text);

}  // namespace mdns
}  // namespace quorvan_net
