/*
 * Checks the record file that stores stream items. A writer puts format and packet records into a
 * stream, and a reader returns them in order through next. next gives kItem for each record and
 * kEnd at a clean finish. Otherwise it gives kError, with a message in error().
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "stream/item_file.h"

namespace quorvan_net {
namespace {

// Every kind goes into one buffer, including a zero-length packet, which must still read back as
// an item with no bytes.
TEST(ItemFile, WritesAndReadsEveryKind) {
    std::stringstream buffer;
    ItemFileWriter writer(buffer);
    writer.writeFormat(StreamItem::Kind::kFullBandFormat, 2000000, 1.0);
    writer.writeFormat(StreamItem::Kind::kChannelFormat, 48000, 16.0);
    const uint8_t bytes[] = {1, 2, 3};
    writer.writePacket(StreamItem::Kind::kFullBandPacket, bytes, 3);
    writer.writePacket(StreamItem::Kind::kChannelPacket, bytes, 0);

    ItemFileReader reader(buffer);
    StreamItem item;
    ASSERT_EQ(reader.next(item), ItemFileReader::Status::kItem);
    EXPECT_EQ(item.kind, StreamItem::Kind::kFullBandFormat);
    EXPECT_EQ(item.rate, 2000000);
    ASSERT_EQ(reader.next(item), ItemFileReader::Status::kItem);
    EXPECT_EQ(item.kind, StreamItem::Kind::kChannelFormat);
    EXPECT_EQ(item.decimation, 16.0);
    ASSERT_EQ(reader.next(item), ItemFileReader::Status::kItem);
    EXPECT_EQ(item.kind, StreamItem::Kind::kFullBandPacket);
    EXPECT_EQ(item.bytes, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(reader.next(item), ItemFileReader::Status::kItem);
    EXPECT_EQ(item.kind, StreamItem::Kind::kChannelPacket);
    EXPECT_TRUE(item.bytes.empty());
    EXPECT_EQ(reader.next(item), ItemFileReader::Status::kEnd);
}

// Each malformed input is read until next stops returning items; the error must name the problem
// and the byte offset where the failing record starts.
TEST(ItemFile, BadRecordsNameTheirOffset) {
    const struct {
        const char* name;
        std::string data;
        const char* error;
    } cases[] = {
        {"unknown kind", std::string("\x07", 1), "unknown record kind 7 at byte offset 0"},
        {"short format", std::string("\x00\x01\x02", 3), "truncated format record at byte offset 0"},
        {"short length", std::string("\x02\x01\x00", 3), "truncated packet record at byte offset 0"},
        {"short packet", std::string("\x02\x01\x00\x00\x00\x09\x02\x05\x00\x00\x00\x01", 12),
         "truncated packet record at byte offset 6"},
        {"huge length", std::string("\x03\xff\xff\xff\xff", 5), "packet record of 4294967295 bytes is too large at byte offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.data);
        ItemFileReader reader(in);
        StreamItem item;
        ItemFileReader::Status s;
        // In the short packet case the first six bytes form a whole record, so one item comes back
        // before the error at offset 6.
        while ((s = reader.next(item)) == ItemFileReader::Status::kItem) {
        }
        EXPECT_EQ(s, ItemFileReader::Status::kError);
        EXPECT_EQ(reader.error(), c.error);
    }
}

}  // namespace
}  // namespace quorvan_net
