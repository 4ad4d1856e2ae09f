#pragma once

// Multicast DNS numbers used by the browser, named once.

#include <cstddef>
#include <cstdint>

namespace quorvan_net {
namespace mdns {

constexpr char kGroupAddress[] = "224.0.0.251";
constexpr uint16_t kPort = 5353;
constexpr int kMulticastTtl = 255;

constexpr int kRoundIntervalMs = 400;
constexpr int kPtrRounds = 3;  // the service type is asked in the first rounds only
constexpr int kWaitGranularityMs = 100;
constexpr std::size_t kReceiveBufferSize = 9000;

// DNS wire format.
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kRecordFixedSize = 10;  // TYPE, CLASS, TTL, RDLENGTH
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameLength = 255;   // wire octets, length bytes and final zero included
constexpr int kMaxPointersPerName = 16;
constexpr uint8_t kPointerMark = 0xC0;
constexpr uint8_t kResponseFlag = 0x80;       // QR, in byte 2
constexpr uint16_t kClassIn = 0x0001;
constexpr uint16_t kUnicastResponseBit = 0x8000;

enum RecordType : uint16_t { kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeSrv = 33 };

// One query stays within an Ethernet frame; longer question lists go out in several.
constexpr std::size_t kMaxQuerySize = 1472;

// A busy or hostile network cannot make one browse hold more than this many entries
// per cache (instance names, services, texts, addresses).
constexpr std::size_t kMaxCacheEntries = 1024;

}  // namespace mdns
}  // namespace quorvan_net
