/*
 * Tests readName, which reads a DNS name at an offset in a datagram and follows compression
 * pointers, and asciiLower. A table of cases gives each input and whether it must be readable. For
 * readable cases it also gives the text with dots and backslashes escaped, the raw first label,
 * and the offset just after the name where it first began.
 */
#include <gtest/gtest.h>

#include <string>

#include "discovery/dns_names.h"
#include "support/dns_records.h"

namespace discovery_test {
namespace {

using quorvan_net::mdns::DnsName;
using quorvan_net::mdns::readName;

// `count` pointers, each to the next, then the name "a": the last one leads to a label.
Bytes pointerChain(int count) {
    // Pointer i sits at offset 2(i-1) and targets 2i, the next pointer; the last one targets
    // 2·count, where name("a") starts.
    Bytes data;
    for (int i = 1; i <= count; ++i) data = data + pointerTo(static_cast<uint16_t>(2 * i));
    return data + name("a");
}

Bytes labelOf(size_t length, char fill = 'x') {
    return Bytes{static_cast<uint8_t>(length)} + Bytes(length, static_cast<uint8_t>(fill));
}

// Three labels of 63 bytes and one of `lastLabel`: 255 octets with 61, 256 with 62.
Bytes longName(size_t lastLabel) { return labelOf(63) + labelOf(63) + labelOf(63) + labelOf(lastLabel) + Bytes{0}; }
// The dotted text form of longName, for comparison with the text readName produces.
std::string longText(size_t lastLabel) {
    const std::string full(63, 'x');
    return full + "." + full + "." + full + "." + std::string(lastLabel, 'x');
}

struct NameCase {
    const char* name;
    Bytes data;
    size_t offset;
    bool readable;
    std::string text;
    std::string firstLabel;
    // end is measured where the name starts, so after a pointer it is just past that pointer and
    // not past its target.
    size_t end;
};

TEST(DnsNames, ReadsLabelsPointersAndStopsAtEveryLimit) {
    const Bytes rack = name("Quorvan Rack._https._tcp.local");
    // Worked ends: name("local") takes 7 bytes, so "y" is at 7, its pointer at 9 and end is 11;
    // name("host.local") takes 12, so the pointer ends at 14; 255 octets are 4 length bytes, 3×63
    // + 61 characters and the final zero.
    const NameCase cases[] = {
        {"plain labels", rack, 0, true, "Quorvan Rack._https._tcp.local", "Quorvan Rack", rack.size()},
        {"root name", Bytes{0}, 0, true, "", "", 1},
        {"labels then a pointer ends after the pointer", name("local") + Bytes{1, 'y'} + pointerTo(0), 7, true,
         "y.local", "y", 11},
        {"a pointer first takes its first label from the target", name("host.local") + pointerTo(0), 12, true,
         "host.local", "host", 14},
        {"forward pointer", pointerTo(2) + name("ahead"), 0, true, "ahead", "ahead", 2},
        {"16 pointers are followed", pointerChain(16), 0, true, "a", "a", 2},
        {"17 pointers are too many", pointerChain(17), 0, false, "", "", 0},
        {"pointer to itself", pointerTo(0), 0, false, "", "", 0},
        {"two pointers in a loop", pointerTo(2) + pointerTo(0), 0, false, "", "", 0},
        {"pointer past the datagram", pointerTo(40) + Bytes{0}, 0, false, "", "", 0},
        {"pointer cut after its first byte", Bytes{1, 'a', 0xC0}, 0, false, "", "", 0},
        {"label runs past the datagram", Bytes{5, 'a', 'b'}, 0, false, "", "", 0},
        {"no final zero", Bytes{1, 'a'}, 0, false, "", "", 0},
        {"offset past the datagram", Bytes{0}, 1, false, "", "", 0},
        {"255 octets", longName(61), 0, true, longText(61), std::string(63, 'x'), 255},
        {"256 octets", longName(62), 0, false, "", "", 0},
        {"a long length byte below 192 is a label", labelOf(100, 'z') + Bytes{0}, 0, true, std::string(100, 'z'),
         std::string(100, 'z'), 102},
        {"dots and backslashes inside a label", Bytes{4, 'v', '1', '.', '2', 3, 'a', '\\', 'b', 0}, 0, true,
         "v1\\.2.a\\\\b", "v1.2", 10},
        {"bytes kept as sent", Bytes{3, 'A', 0x00, 0xFF, 0}, 0, true, std::string("A\0\xFF", 3),
         std::string("A\0\xFF", 3), 5},
    };
    // The decoded fields are checked only for readable cases; unreadable ones need only report
    // false.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DnsName result;
        size_t end = 0;
        const bool readable = readName(c.data.data(), c.data.size(), c.offset, result, end);
        ASSERT_EQ(readable, c.readable);
        if (!readable) continue;
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.firstLabel, c.firstLabel);
        EXPECT_EQ(end, c.end);
    }
}

TEST(DnsNames, AsciiLowerLeavesOtherBytes) {
    EXPECT_EQ(quorvan_net::mdns::asciiLower("Quorvan RACK._HTTPS._tcp.Local"), "quorvan rack._https._tcp.local");
    // Only A to Z change; bytes just outside that range and non-ASCII bytes stay as they are.
    EXPECT_EQ(quorvan_net::mdns::asciiLower("\xC3\x84@[`{"), "\xC3\x84@[`{");  // Ä and the neighbours of A-Z, a-z
}

}  // namespace
}  // namespace discovery_test
