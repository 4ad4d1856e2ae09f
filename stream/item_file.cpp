/*
 * Reads and writes stream item files record by record. The reader counts every byte it takes, so
 * each record's starting offset is known for error messages; next resets the item, reads the kind
 * byte, then a format payload or a length-prefixed packet. The writer emits the same layout, with
 * the kind byte first and integers and doubles little-endian.
 */
#include "item_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvan_net {

namespace {

// Packet records above this size cannot come from a real stream; refusing them keeps a
// corrupt length from allocating gigabytes.
constexpr uint32_t kMaxRecordBytes = 64u << 20;

double readDoubleLe(const uint8_t* p) {
    uint64_t bits = 0;
    // Assembling from the last byte down gives the little-endian value whatever the host's byte
    // order; memcpy then reinterprets those bits as a double.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void putDoubleLe(double v, std::ostream& out) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(bits >> (8 * i));
    out.write(b, 8);
}

}  // namespace

bool ItemFileReader::readExact(void* data, size_t n) {
    // Partial reads still advance offset_, so later offsets stay right after a short read.
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(n));
    const auto got = static_cast<size_t>(in_.gcount());
    offset_ += got;
    return got == n;
}

ItemFileReader::Status ItemFileReader::failAt(const std::string& what) {
    // The message names the record's start, for example "truncated format record at byte offset
    // 17".
    error_ = what + " at byte offset " + std::to_string(recordOffset_);
    return Status::kError;
}

ItemFileReader::Status ItemFileReader::next(StreamItem& item) {
    // Saved before the kind byte so that any error points at the record's first byte.
    recordOffset_ = offset_;
    uint8_t kind;
    // Only a missing kind byte is a clean end; a file cut inside a record is an error.
    if (!readExact(&kind, 1)) return Status::kEnd;
    if (kind > static_cast<uint8_t>(StreamItem::Kind::kChannelPacket))
        return failAt("unknown record kind " + std::to_string(kind));
    item.kind = static_cast<StreamItem::Kind>(kind);
    // Cleared so nothing from a previously read item survives; packet records keep rate 0 and
    // decimation 1.
    item.bytes.clear();
    item.rate = 0;
    item.decimation = 1.0;
    switch (item.kind) {
    case StreamItem::Kind::kFullBandFormat:
    case StreamItem::Kind::kChannelFormat: {
        uint8_t b[16];
        if (!readExact(b, sizeof b)) return failAt("truncated format record");
        item.rate = readDoubleLe(b);
        item.decimation = readDoubleLe(b + 8);
        return Status::kItem;
    }
    case StreamItem::Kind::kFullBandPacket:
    case StreamItem::Kind::kChannelPacket: {
        uint8_t b[4];
        if (!readExact(b, sizeof b)) return failAt("truncated packet record");
        const uint32_t n = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (n > kMaxRecordBytes) return failAt("packet record of " + std::to_string(n) + " bytes is too large");
        // Grows with the bytes that actually arrive, so a truncated record with a large
        // length costs no large allocation.
        constexpr size_t kChunk = 1 << 20;
        // A record of 3 MiB plus 5 bytes is read as 1 MiB, 1 MiB, 1 MiB, then 5 bytes.
        for (size_t have = 0; have < n;) {
            const size_t part = std::min<size_t>(kChunk, n - have);
            item.bytes.resize(have + part);
            if (!readExact(item.bytes.data() + have, part)) return failAt("truncated packet record");
            have += part;
        }
        return Status::kItem;
    }
    }
    // Reached only for a kind in range that no case above handles.
    return failAt("unknown record kind " + std::to_string(kind));
}

void ItemFileWriter::write(const StreamItem& item) {
    if (item.kind == StreamItem::Kind::kFullBandFormat || item.kind == StreamItem::Kind::kChannelFormat)
        writeFormat(item.kind, item.rate, item.decimation);
    else
        writePacket(item.kind, item.bytes.data(), item.bytes.size());
}

void ItemFileWriter::writeFormat(StreamItem::Kind kind, double rate, double decimation) {
    // The kind byte comes first, matching what next reads before choosing the payload.
    out_.put(static_cast<char>(kind));
    putDoubleLe(rate, out_);
    putDoubleLe(decimation, out_);
}

void ItemFileWriter::writePacket(StreamItem::Kind kind, const uint8_t* bytes, size_t length) {
    out_.put(static_cast<char>(kind));
    const uint32_t n = static_cast<uint32_t>(length);
    const char b[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
    out_.write(b, 4);
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

}  // namespace quorvan_net
