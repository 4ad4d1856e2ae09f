/*
 * Builds DNS wire-format pieces byte by byte, in big-endian order, and joins them with operator+.
 * Names are written as uncompressed labels, and records use class IN with the cache-flush bit set
 * and a default TTL. response writes the header with its section counts and appends the sections
 * in order.
 */
#include "dns_records.h"

namespace discovery_test {

namespace {

// Class IN (1) with the top bit, the cache-flush bit, set.
constexpr uint16_t kCacheFlushIn = 0x8001;
// QR (0x8000) and AA (0x0400) set; opcode and rcode are zero.
constexpr uint16_t kResponseFlags = 0x8400;

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all = all + part;
    return all;
}

uint16_t count(const std::vector<Bytes>& parts) { return static_cast<uint16_t>(parts.size()); }

}  // namespace

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian: u16(0x1234) gives {0x12, 0x34}.
Bytes u16(uint16_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)}; }

Bytes u32(uint32_t value) { return u16(static_cast<uint16_t>(value >> 16)) + u16(static_cast<uint16_t>(value & 0xFFFF)); }

// Example: "a.local" gives {1,'a',5,'l','o','c','a','l',0}. A trailing dot ends the loop with no
// empty label, so "a.local." gives the same bytes, and "" gives only {0}.
Bytes name(const std::string& dotted) {
    Bytes out;
    size_t begin = 0;
    while (begin < dotted.size()) {
        size_t dot = dotted.find('.', begin);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<uint8_t>(dot - begin));
        out.insert(out.end(), dotted.begin() + static_cast<long>(begin), dotted.begin() + static_cast<long>(dot));
        begin = dot + 1;
    }
    out.push_back(0);
    return out;
}

// Sets the top two bits over the offset: pointerTo(12) gives {0xC0, 0x0C}.
Bytes pointerTo(uint16_t offset) { return u16(static_cast<uint16_t>(0xC000 | offset)); }

Bytes record(const Bytes& owner, uint16_t type, const Bytes& data, uint32_t ttl) {
    // RDLENGTH is taken from the size of the data.
    return owner + u16(type) + u16(kCacheFlushIn) + u32(ttl) + u16(static_cast<uint16_t>(data.size())) + data;
}

Bytes ptrRecord(const std::string& owner, const std::string& target) { return record(name(owner), 12, name(target)); }

Bytes srvRecord(const std::string& owner, uint16_t port, const std::string& host) {
    // SRV data: priority 0, weight 0, the port, and then the target name.
    return record(name(owner), 33, u16(0) + u16(0) + u16(port) + name(host));
}

Bytes txtRecord(const std::string& owner, const std::vector<std::string>& strings) {
    Bytes data;
    // Each string is preceded by its length byte, so an empty string becomes a single zero byte.
    for (const std::string& s : strings) data = data + Bytes{static_cast<uint8_t>(s.size())} + Bytes(s.begin(), s.end());
    return record(name(owner), 16, data);
}

Bytes aRecord(const std::string& host, const Bytes& address) { return record(name(host), 1, address); }

Bytes aaaaRecord(const std::string& host) {
    // Always the same sixteen-byte address.
    return record(name(host), 28, Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
}

// QCLASS 1, with the unicast-response bit clear.
Bytes question(const std::string& dotted, uint16_t type) { return name(dotted) + u16(type) + u16(1); }

Bytes response(const Sections& s) {
    // ID 0 and the flags, then the four counts, then the sections in the same order as their
    // counts.
    return u16(0) + u16(kResponseFlags) + u16(count(s.questions)) + u16(count(s.answers)) + u16(count(s.authorities)) +
           u16(count(s.additionals)) + joined(s.questions) + joined(s.answers) + joined(s.authorities) +
           joined(s.additionals);
}

Bytes response(const std::vector<Bytes>& answers, const std::vector<Bytes>& additionals) {
    return response(Sections{{}, answers, {}, additionals});
}

}  // namespace discovery_test
