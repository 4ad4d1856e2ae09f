/*
 * Checks how a packet header is parsed against a StreamState: the magic and flags, then either a
 * full resync timestamp or a zigzag delta, then the varint count and rate, the channel count, the
 * quality and the shift. A table of malformed headers fixes which check fails first and its reason
 * text, which matters because several inputs break more than one rule. Each parse updates the
 * shared state, so a delta needs an earlier resync, count and rate carry over, and a profile
 * change clears the predictors. The varint and zigzag helpers are also tested at their 64-bit
 * limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/stream_packet.h"
#include "stream/varint.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;

// The four magic bytes followed by the given flags byte.
Bytes magic(uint8_t flags) { return {0x50, 0x43, 0x4D, 0x34, flags}; }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Eight bytes, lowest first: 1000 gives E8 03 and then six zeros.
Bytes le64(int64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return b;
}

// Resync packet of profile 0: timestamp 1000, count 4, rate 48000 (varint 80 f7 02), 2 channels.
Bytes resyncHeader(uint8_t extraFlags = 0) { return magic(0x28 | extraFlags) + le64(1000) + Bytes{4, 0x80, 0xf7, 0x02, 2}; }

struct HeaderCase {
    const char* name;
    bool resyncedBefore;  // a valid resync packet was accepted first
    Bytes packet;
    const char* reason;   // nullptr: accepted
};

class PacketHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { resetStreamState(state); }

    // Parses into the fixture's state, header and reason, so calls in a row within one test see
    // each other's effects.
    bool parse(const Bytes& p) { return parsePacketHeader(state, p.data(), p.size(), header, reason); }

    StreamState state;
    PacketHeader header;
    std::string reason;
};

TEST_F(PacketHeaderTest, ChecksInOrderWithTheirReasons) {
    // Nine continuation bytes carry 63 bits, so a tenth byte may add only bit 63; a value of 2
    // would overflow.
    const Bytes tenByteCount = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02};
    // Order matters: magic(0x90) is only five bytes, yet the flag conflict is reported before any
    // truncation, and a resync without a count straight after a reset is rejected for its count.
    const HeaderCase cases[] = {
        {"four bytes", false, {0x50, 0x43, 0x4D, 0x34}, "header: packet too short"},
        {"bad magic", false, {0x50, 0x43, 0x4D, 0x35, 0x28}, "header: bad magic"},
        {"escape and silent before length checks", false, magic(0x90), "header: escape and silent are mutually exclusive"},
        {"resync too short", false, magic(0x20), "header: truncated timestamp"},
        {"delta before resync", false, magic(0x08) + Bytes{0x02, 0x04, 0x00, 0x00}, "header: delta packet before any resynchronisation point"},
        {"delta missing", true, magic(0x00), "header: malformed timestamp delta"},
        {"count varint truncated", false, magic(0x28) + le64(0) + Bytes{0x80}, "header: malformed sample count"},
        {"count varint tenth byte 2", false, magic(0x28) + le64(0) + tenByteCount, "header: malformed sample count"},
        {"rate varint missing", false, magic(0x28) + le64(0) + Bytes{4}, "header: malformed sample rate"},
        {"channel count missing", false, magic(0x28) + le64(0) + Bytes{4, 0x10}, "header: truncated channel count"},
        {"quality truncated", false, resyncHeader(0x40) + Bytes{1, 2, 3}, "header: truncated signal quality"},
        {"channel count zero", false, magic(0x28) + le64(0) + Bytes{4, 0x10, 0}, "header: implausible metadata"},
        {"rate zero", false, magic(0x28) + le64(0) + Bytes{4, 0x00, 2}, "header: implausible metadata"},
        {"resync without count after reset", false, magic(0x20) + le64(0) + Bytes{0x10, 2}, "header: implausible sample count"},
        {"count 2^31 is negative", false, magic(0x28) + le64(0) + Bytes{0x80, 0x80, 0x80, 0x80, 0x08, 0x10, 2}, "header: implausible sample count"},
        {"profile 3", false, magic(0x2b) + le64(0) + Bytes{4, 0x10, 2, 0}, "unknown profile id"},
        {"profile 7", false, magic(0x2f) + le64(0) + Bytes{4, 0x10, 2, 0}, "unknown profile id"},
        {"silent with body", false, magic(0x38) + le64(0) + Bytes{4, 0x10, 2, 0xAA}, "silent packet carries a body"},
        {"silent odd count", false, magic(0x38) + le64(0) + Bytes{3, 0x10, 2}, "not a whole number of frames"},
        {"scaled without shift", false, magic(0x2a) + le64(0) + Bytes{4, 0x10, 2}, "scaled packet carries no shift byte"},
        {"shift 16", false, magic(0x2a) + le64(0) + Bytes{4, 0x10, 2, 16}, "shift out of range 0..15"},
        {"shift 15", false, magic(0x2a) + le64(0) + Bytes{4, 0x10, 2, 15}, nullptr},
        {"silent even count", false, magic(0x38) + le64(0) + Bytes{4, 0x10, 2}, nullptr},
        {"real profile silent odd count", false, magic(0x39) + le64(0) + Bytes{3, 0x10, 2}, nullptr},
        {"empty body accepted by the header", false, resyncHeader(), nullptr},
        {"delta with count", true, magic(0x08) + Bytes{0x02, 0x06}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset state, and a resync packet with one body byte is parsed
        // first only where the case asks for it.
        resetStreamState(state);
        if (c.resyncedBefore) {
            const Bytes first = resyncHeader() + Bytes{0};
            ASSERT_TRUE(parse(first)) << reason;
        }
        const bool ok = parse(c.packet);
        if (c.reason) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(reason, c.reason);
        } else {
            EXPECT_TRUE(ok) << reason;
        }
    }
}

TEST_F(PacketHeaderTest, ResyncFieldsAndBodyOffset) {
    // Quality bytes 10 27 and 00 80 read little-endian as 10000 and -32768; the two trailing 9s
    // are the body, so bodyOffset is two short of the size.
    const Bytes p = resyncHeader(0x40) + Bytes{0x10, 0x27, 0x00, 0x80} + Bytes{9, 9};
    ASSERT_TRUE(parse(p)) << reason;
    EXPECT_EQ(header.timestamp, 1000);
    EXPECT_EQ(header.sampleCount, 4);
    EXPECT_EQ(header.sampleRate, 48000);
    EXPECT_EQ(header.channelCount, 2);
    EXPECT_EQ(header.qualityA, 10000);
    EXPECT_EQ(header.qualityB, -32768);
    EXPECT_EQ(header.profile, 0);
    EXPECT_FALSE(header.silent);
    EXPECT_FALSE(header.escape);
    EXPECT_EQ(header.bodyOffset, p.size() - 2);
    EXPECT_TRUE(state.resynced);
}

TEST_F(PacketHeaderTest, DeltaTimestampsUseZigzag) {
    ASSERT_TRUE(parse(resyncHeader() + Bytes{0}));
    // Deltas apply to the previous timestamp: varint 1 zigzags to -1, giving 999, then 2 to +1,
    // giving 1000 again.
    ASSERT_TRUE(parse(magic(0x00) + Bytes{0x01, 0}));  // varint 1: minus one
    EXPECT_EQ(header.timestamp, 999);
    ASSERT_TRUE(parse(magic(0x00) + Bytes{0x02, 0}));  // varint 2: plus one
    EXPECT_EQ(header.timestamp, 1000);
    EXPECT_EQ(header.sampleCount, 4);  // carried over
    EXPECT_EQ(header.sampleRate, 48000);
}

TEST_F(PacketHeaderTest, CountKeepsItsLow32Bits) {
    // 2^32 + 5 as a varint: 85 80 80 80 10
    ASSERT_TRUE(parse(magic(0x29) + le64(0) + Bytes{0x85, 0x80, 0x80, 0x80, 0x10, 0x10, 2})) << reason;
    EXPECT_EQ(header.sampleCount, 5);
}

TEST_F(PacketHeaderTest, ProfileChangeRestartsPredictorsOnly) {
    ASSERT_TRUE(parse(resyncHeader() + Bytes{0}));
    ASSERT_EQ(state.decoder.profile, 0);
    // A coefficient is set by hand so that any reset shows.
    state.decoder.complexStages[0].wRe[0] = 1234;
    ASSERT_TRUE(parse(magic(0x20) + le64(5) + Bytes{0x10, 2, 0}));  // resync, same profile
    // A resync with the same profile keeps the predictor's coefficients.
    EXPECT_EQ(state.decoder.complexStages[0].wRe[0], 1234);
    ASSERT_TRUE(parse(magic(0x02) + Bytes{0x00, 3}));  // profile 2 with shift 3
    EXPECT_EQ(state.decoder.profile, 2);
    // A delta packet naming profile 2 clears them and reads the shift byte 3.
    EXPECT_EQ(state.decoder.complexStages[0].wRe[0], 0);
    EXPECT_EQ(header.shift, 3);
}

TEST(Varint, TenthByteRules) {
    const Bytes ok = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    size_t pos = 0;
    uint64_t v = 0;
    ASSERT_TRUE(readVarint(ok.data(), ok.size(), pos, v));
    // Nine 0x80 bytes and then 0x01 put a single bit at 9 * 7 = 63.
    EXPECT_EQ(v, uint64_t{1} << 63);
    EXPECT_EQ(pos, 10u);

    Bytes bad = ok;
    bad[9] = 0x02;
    pos = 0;
    EXPECT_FALSE(readVarint(bad.data(), bad.size(), pos, v));
    const Bytes eleven(11, 0x80);
    pos = 0;
    // Eleven continuation bytes exceed the ten-byte limit.
    EXPECT_FALSE(readVarint(eleven.data(), eleven.size(), pos, v));
}

TEST(Zigzag, MapsSmallValues) {
    const int64_t expected[] = {0, -1, 1, -2, 2};
    for (uint64_t v = 0; v < 5; ++v) EXPECT_EQ(zigzag(v), expected[v]);
    // All ones decodes to INT64_MIN, and encoding then decoding returns each extreme unchanged.
    EXPECT_EQ(zigzag(~uint64_t{0}), INT64_MIN);
    for (int64_t s : {int64_t{0}, int64_t{-1}, int64_t{77}, INT64_MIN, INT64_MAX}) EXPECT_EQ(zigzag(zigzagEncode(s)), s);
}

}  // namespace
}  // namespace quorvan_net
