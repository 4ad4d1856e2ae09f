/*
 * Turns a host string into the bytes of an IP literal, or into nothing when it is not one.
 * ipLiteralBytes reads the host as IPv4 when it has no colon. Otherwise it drops any zone suffix
 * and hands the rest to readIpv6, which splits at one "::" and reads each side with readGroups.
 * readGroups reads hex groups through readGroup and passes a trailing dotted quad to readIpv4.
 * Every reader appends to a caller's vector and returns false on malformed text, and the caller
 * then clears the vector.
 */
#include "net/ip_literal.h"

#include <cctype>
#include <cstddef>

namespace quorvan_net {

namespace {

// The value of one hex digit in either case, or -1 for any other character, which ends a group.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four decimal parts of at most 255, without leading zeros (they could mean octal).
bool readIpv4(const std::string& text, std::vector<unsigned char>& out) {
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        int value = 0;
        // At most three digits are taken, so "1234.0.0.0" stops after "123" and fails on the
        // missing dot.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 3)
            value = value * 10 + (text[at++] - '0');
        // Refuses an empty part, a value such as 256, and a leading zero such as "01"; a lone "0"
        // passes.
        if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    // Trailing text, as in "1.2.3.4.5", makes the whole literal invalid.
    return at == text.size();
}

// One group of 1 to 4 hex digits at `at`; -1 when there is none.
int readGroup(const std::string& text, std::size_t& at) {
    int value = 0;
    std::size_t digits = 0;
    while (at < text.size() && digits < 4 && hexValue(text[at]) >= 0) {
        value = value * 16 + hexValue(text[at++]);
        ++digits;
    }
    return digits == 0 ? -1 : value;
}

// The groups of one side of "::": "a:b:c", maybe ending in dotted IPv4 (when `tailAllowed`).
bool readGroups(const std::string& text, bool tailAllowed, std::vector<unsigned char>& out) {
    // An empty side, as before "::" in "::1", adds no bytes.
    if (text.empty()) return true;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = at;
        const int group = readGroup(text, at);
        if (tailAllowed && at < text.size() && text[at] == '.') return readIpv4(text.substr(start), out);
        if (group < 0) return false;
        out.push_back(static_cast<unsigned char>(group >> 8));
        out.push_back(static_cast<unsigned char>(group & 0xff));
        if (at == text.size()) return true;
        if (text[at] != ':') return false;
        ++at;
    }
}

bool readIpv6(const std::string& text, std::vector<unsigned char>& out) {
    const std::size_t gap = text.find("::");
    std::vector<unsigned char> head;
    std::vector<unsigned char> tail;
    if (gap == std::string::npos) {
        // Without "::", the groups must fill exactly 16 bytes: eight groups, or six and an IPv4
        // tail.
        if (!readGroups(text, true, head) || head.size() != 16) return false;
        out = head;
        return true;
    }
    // Searching again from gap + 1 also refuses ":::".
    if (text.find("::", gap + 1) != std::string::npos) return false;
    if (!readGroups(text.substr(0, gap), false, head) || !readGroups(text.substr(gap + 2), true, tail)) return false;
    // At least one zero group must stand in the gap, so "1:2:3:4:5:6:7::8" (16 bytes) is refused.
    if (head.size() + tail.size() > 14) return false;
    out = head;
    // For "::1", the head is empty, zeros fill up to 14 bytes, and the tail adds 0 and 1.
    out.resize(16 - tail.size(), 0);
    out.insert(out.end(), tail.begin(), tail.end());
    return true;
}

}  // namespace

std::vector<unsigned char> ipLiteralBytes(const std::string& host) {
    std::vector<unsigned char> bytes;
    if (host.find(':') == std::string::npos) {
        if (!readIpv4(host, bytes)) bytes.clear();
        return bytes;
    }
    // "fe80::1%eth0" is read as "fe80::1".
    if (!readIpv6(host.substr(0, host.find('%')), bytes)) bytes.clear();
    return bytes;
}

}  // namespace quorvan_net
