/*
 * Walks a response datagram. The questions counted in the header are skipped name by name. Then
 * every record of the answer, authority and additional sections is cut out by readRecord and
 * handed to learnRecord, which decodes the four record types the browse uses into the BrowseCache.
 * Offsets stay relative to the whole datagram, so that names inside record data can follow
 * compression pointers.
 */
#include "discovery/dns_response.h"

#include <cstdio>

#include "discovery/dns_names.h"
#include "discovery/mdns_constants.h"

namespace quorvan_net {
namespace mdns {

namespace {

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct Record {
    DnsName owner;
    uint16_t type = 0;
    size_t dataOffset = 0;
    size_t dataLength = 0;
};

bool skipQuestions(const uint8_t* data, size_t size, unsigned count, size_t& position) {
    for (unsigned i = 0; i < count; ++i) {
        DnsName name;
        // position is passed as both start and end; readName copies the start before writing
        // `end`. Each question is followed by QTYPE and QCLASS, four bytes.
        if (!readName(data, size, position, name, position) || size - position < 4) return false;
        position += 4;
    }
    return true;
}

bool readRecord(const uint8_t* data, size_t size, size_t& position, Record& record) {
    if (!readName(data, size, position, record.owner, position) || size - position < kRecordFixedSize) return false;
    record.type = read16(data + position);
    // RDLENGTH follows TYPE, CLASS and the four-byte TTL; class and TTL are not read.
    record.dataLength = read16(data + position + 8);
    record.dataOffset = position + kRecordFixedSize;
    if (size - record.dataOffset < record.dataLength) return false;
    position = record.dataOffset + record.dataLength;
    return true;
}

std::string dotted(const uint8_t* p) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return text;
}

void learnRecord(const uint8_t* data, size_t size, const Record& record, BrowseCache& cache) {
    const uint8_t* rdata = data + record.dataOffset;
    DnsName target;
    size_t end = 0;
    switch (record.type) {
    case kTypePtr:
        if (readName(data, size, record.dataOffset, target, end))
            cache.learnPointer(record.owner.text, target.text, target.firstLabel);
        break;
    case kTypeSrv:
        // SRV data is priority, weight and port, two bytes each, then the target name, so at least
        // one byte must follow the port.
        if (record.dataLength > 6 && readName(data, size, record.dataOffset + 6, target, end))
            cache.learnService(record.owner.text, record.owner.firstLabel, {target.text, read16(rdata + 4)});
        break;
    case kTypeTxt:
        cache.learnTexts(record.owner.text, txtStrings(rdata, record.dataLength));
        break;
    case kTypeA:
        if (record.dataLength == 4) cache.learnAddress(record.owner.text, dotted(rdata));
        break;
    default:
        break;
    }
}

}  // namespace

std::vector<std::string> txtStrings(const uint8_t* data, size_t size) {
    std::vector<std::string> strings;
    size_t position = 0;
    while (position < size) {
        const size_t length = data[position];
        // For {3,'a','b','c',0,5,'x'} this gives "abc", skips the empty string, then stops because
        // 5 bytes do not fit in the one left.
        if (length > size - position - 1) break;
        if (length > 0) strings.emplace_back(reinterpret_cast<const char*>(data + position + 1), length);
        position += 1 + length;
    }
    return strings;
}

void parseResponse(const uint8_t* data, size_t size, BrowseCache& cache) {
    if (size < kHeaderSize || !(data[2] & kResponseFlag)) return;
    size_t position = kHeaderSize;
    if (!skipQuestions(data, size, read16(data + 4), position)) return;
    const unsigned records = unsigned(read16(data + 6)) + read16(data + 8) + read16(data + 10);
    for (unsigned i = 0; i < records; ++i) {
        Record record;
        if (!readRecord(data, size, position, record)) return;
        learnRecord(data, size, record, cache);
    }
}

}  // namespace mdns
}  // namespace quorvan_net
