#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "stream_item.h"

namespace quorvan_net {

// Stream item files: records until the end of the file. One byte kind; kinds 0 and 1
// continue with two little-endian doubles (rate, decimation), kinds 2 and 3 with a
// little-endian uint32 length and that many packet bytes.
class ItemFileReader {
public:
    enum class Status { kItem, kEnd, kError };

    explicit ItemFileReader(std::istream& in) : in_(in) {}

    // kError leaves a message naming the byte offset of the bad record in error().
    Status next(StreamItem& item);

    const std::string& error() const { return error_; }
    uint64_t recordOffset() const { return recordOffset_; }

private:
    bool readExact(void* data, size_t n);
    Status failAt(const std::string& what);

    std::istream& in_;
    uint64_t offset_ = 0;
    uint64_t recordOffset_ = 0;
    std::string error_;
};

class ItemFileWriter {
public:
    explicit ItemFileWriter(std::ostream& out) : out_(out) {}

    void write(const StreamItem& item);
    void writeFormat(StreamItem::Kind kind, double rate, double decimation);
    void writePacket(StreamItem::Kind kind, const uint8_t* bytes, size_t length);

private:
    std::ostream& out_;
};

}  // namespace quorvan_net
