#pragma once

// Multicast DNS responses built byte by byte for tests, names uncompressed unless a test
// writes its own pointer bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace discovery_test {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);

Bytes u16(uint16_t value);
Bytes u32(uint32_t value);
// "a.b.local" as labels and the final zero byte.
Bytes name(const std::string& dotted);
Bytes pointerTo(uint16_t offset);

// Owner, TYPE, CLASS IN (cache flush set, as responders send), TTL, RDLENGTH, data.
Bytes record(const Bytes& owner, uint16_t type, const Bytes& data, uint32_t ttl = 120);
Bytes ptrRecord(const std::string& owner, const std::string& target);
Bytes srvRecord(const std::string& owner, uint16_t port, const std::string& host);
Bytes txtRecord(const std::string& owner, const std::vector<std::string>& strings);
Bytes aRecord(const std::string& host, const Bytes& address);
Bytes aaaaRecord(const std::string& host);
// A question: name, QTYPE, QCLASS IN.
Bytes question(const std::string& dotted, uint16_t type);

struct Sections {
    std::vector<Bytes> questions;
    std::vector<Bytes> answers;
    std::vector<Bytes> authorities;
    std::vector<Bytes> additionals;
};
// A response (QR and AA set, ID 0) with the counts of its sections.
Bytes response(const Sections& sections);
Bytes response(const std::vector<Bytes>& answers, const std::vector<Bytes>& additionals = {});

}  // namespace discovery_test
