/*
 * Checks parseChannelPacket on channel packets built here from four parts. First comes a prefix
 * byte whose high nibble is E, the extra bits per value, and whose low nibble is L, the final left
 * shift. Then come a four-byte little-endian inner length, an inner packet from StreamEncoder, and
 * the extra bytes. Worked cases pin the decoded values and the exact rejection reasons, while
 * round trips through encodeChannelPacket check the reconstruction and the rounding of
 * roundedShift. Every parse starts from a StreamState freshly passed through resetStreamState.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expect_outcome.h"
#include "stream/channel_packet.h"
#include "stream/stream_encoder.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;

// Inner packet: resync, profile 0, escape body with the given values.
Bytes innerEscapePacket(const std::vector<int16_t>& values) {
    StreamEncoder enc(0);
    PacketOptions o;
    o.sampleRate = 48000;
    o.body = BodyChoice::kEscape;
    return enc.encode(values, o);
}

Bytes channelPacket(uint8_t prefix, const Bytes& inner, const Bytes& extra) {
    Bytes p{prefix};
    const uint32_t m = static_cast<uint32_t>(inner.size());
    // Length byte i holds bits 8i to 8i+7, low byte first: an inner size of 300 gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(m >> (8 * i)));
    p.insert(p.end(), inner.begin(), inner.end());
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

struct ChannelCase {
    const char* name;
    Bytes packet;
    const char* reason;  // nullptr: accepted
    std::vector<int32_t> values;
};

TEST(ChannelPacket, WorkedExamples) {
    const Bytes twoValues = innerEscapePacket({-1, 2});
    const Bytes big = innerEscapePacket({32767, -32768});
    const Bytes sixValues = innerEscapePacket({1, 2, 3, 4, 5, 6});
    // With E=4 and values {-1, 2}, each value is shifted up four bits and takes four extra bits,
    // the first from the low nibble of 0x5A, so -16+10 = -6 and 32+5 = 37. The extra bytes must
    // number exactly ceil(values x E / 8): six values at 15 bits are 90 bits, 12 bytes, so 11 and
    // 13 fail, and E=0 allows none. With E=15 and L=15 the 30-bit shift overflows and clamps to
    // the int32 limits.
    const ChannelCase cases[] = {
        {"no extra bits", channelPacket(0x00, twoValues, {}), nullptr, {-1, 2}},
        {"E=4 extra 0x5A", channelPacket(0x40, twoValues, {0x5A}), nullptr, {-6, 37}},
        {"L=3", channelPacket(0x03, innerEscapePacket({1000, -1}), {}), nullptr, {8000, -8}},
        {"E=15 L=15 clamps", channelPacket(0xFF, big, {0xFF, 0x7F, 0x00, 0x00}), nullptr, {INT32_MAX, INT32_MIN}},
        {"E=0 with extra bytes", channelPacket(0x00, twoValues, {0x00}), "channel packet's extra bits do not match its samples", {}},
        {"E=15 needs 12 bytes, 11", channelPacket(0xF0, sixValues, Bytes(11, 0)), "channel packet's extra bits do not match its samples", {}},
        {"E=15 needs 12 bytes, 13", channelPacket(0xF0, sixValues, Bytes(13, 0)), "channel packet's extra bits do not match its samples", {}},
        {"four bytes", Bytes{0, 0, 0, 0}, "channel packet shorter than its prefix", {}},
        {"inner length zero", Bytes{0, 0, 0, 0, 0}, "header: packet too short", {}},
        {"inner length huge", Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, "channel packet shorter than its inner packet", {}},
        {"inner packet bad", channelPacket(0, Bytes{1, 2, 3, 4, 5, 6}, {}), "header: bad magic", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamState state;
        resetStreamState(state);
        std::vector<int32_t> out;
        std::string reason;
        const bool ok = parseChannelPacket(state, c.packet.data(), c.packet.size(), 131072, out, reason);
        expectOutcome(ok, reason, c.reason, out, c.values);
    }
}

TEST(ChannelPacket, ThreeValuesOfFifteenBitsNeedSixBytes) {
    // A real-profile inner packet holds an odd number of values.
    StreamEncoder enc(1);
    PacketOptions o;
    o.sampleRate = 1000;
    o.body = BodyChoice::kEscape;
    const Bytes inner = enc.encode(std::vector<int16_t>{1, 2, 3}, o);
    // Three values at 15 bits are 45 bits, rounded up to 6 bytes; 5 and 7 are rejected.
    for (size_t extra : {5u, 6u, 7u}) {
        StreamState state;
        resetStreamState(state);
        std::vector<int32_t> out;
        std::string reason;
        const Bytes p = channelPacket(0xF0, inner, Bytes(extra, 0));
        EXPECT_EQ(parseChannelPacket(state, p.data(), p.size(), 131072, out, reason), extra == 6) << extra;
    }
}

TEST(ChannelPacket, SilentInnerPacketStillTakesExtraBits) {
    StreamEncoder enc(0);
    PacketOptions o;
    o.sampleRate = 1000;
    const Bytes inner = enc.encode(std::vector<int16_t>(4, 0), o);
    // Bit 0x10 of byte 4 shows the encoder chose its silent form for four zeros; the extra bits
    // must still be applied.
    ASSERT_EQ(inner[4] & 0x10, 0x10);
    const Bytes p = channelPacket(0x80, inner, {0x01, 0x02, 0x03, 0xFF});  // E = 8
    StreamState state;
    resetStreamState(state);
    std::vector<int32_t> out;
    std::string reason;
    ASSERT_TRUE(parseChannelPacket(state, p.data(), p.size(), 131072, out, reason)) << reason;
    // E=8 gives each value one whole byte added unsigned to 0 << 8: 0xFF gives 255, not -1.
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 3, 255}));
}

TEST(ChannelPacket, LimitFailsBeforeDecodingWithoutReason) {
    const Bytes p = channelPacket(0, innerEscapePacket(std::vector<int16_t>(8, 1)), {});
    StreamState state;
    resetStreamState(state);
    std::vector<int32_t> out;
    std::string reason = "stale";
    // A limit of 6 fails this eight-value packet; reason is emptied from "stale" and out stays
    // empty, so an empty reason tells a limit failure from a malformed packet.
    EXPECT_FALSE(parseChannelPacket(state, p.data(), p.size(), 6, out, reason));
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(out.empty());
}

TEST(ChannelPacket, EncoderRoundTripKeepsLowBits) {
    std::vector<int32_t> values;
    // A fixed multiplier spreads i over [-1000000, 999999]; the subtraction wraps as unsigned and
    // turns negative on conversion to int32_t.
    for (int i = 0; i < 400; ++i) values.push_back((i * 2654435761u) % 2000000 - 1000000);
    for (int e : {0, 4, 15}) {
        for (int l : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "E=" << e << " L=" << l);
            StreamEncoder enc(0);
            StreamState state;
            resetStreamState(state);
            PacketOptions o;
            o.sampleRate = 1000;
            Bytes p;
            encodeChannelPacket(enc, values.data(), values.size(), e, l, o, p);
            std::vector<int32_t> out;
            std::string reason;
            ASSERT_TRUE(parseChannelPacket(state, p.data(), p.size(), 131072, out, reason)) << reason;
            ASSERT_EQ(out.size(), values.size());
            for (size_t i = 0; i < values.size(); ++i) {
                // Exact when the value fits 16 + E bits after dropping L low bits (rounded).
                const int64_t kept = roundedShift(values[i], l);
                const int64_t expectedTop = kept >> e;
                // Only when the top part fits int16 is the result exact. With E=0 and L=3 the
                // value 999999 keeps 125000, too big, so only its sign is checked. With E=15 it
                // leaves 999999 >> 15 = 30, which fits.
                if (expectedTop >= -32768 && expectedTop <= 32767) {
                    ASSERT_EQ(out[i], kept * (1 << l)) << i;
                } else {
                    ASSERT_EQ(out[i] < 0, values[i] < 0) << i;
                }
            }
        }
    }
}

// Dropping low bits rounds to nearest: every value lands within half a step, and the error
// has no DC part (a plain shift would bias every value down by half a step on average).
TEST(ChannelPacket, FinalShiftRoundsToNearestWithoutBias) {
    // A shift of 3 makes a step of 8 and a half step of 4; every value in [-5000, 5000) fits 16
    // bits after it, so only rounding can cause error.
    constexpr int kShift = 3, kHalfStep = 1 << (kShift - 1);
    std::vector<int32_t> values;
    for (int32_t v = -5000; v < 5000; ++v) values.push_back(v);
    StreamEncoder enc(0);
    StreamState state;
    resetStreamState(state);
    PacketOptions o;
    o.sampleRate = 1000;
    Bytes p;
    encodeChannelPacket(enc, values.data(), values.size(), 0, kShift, o, p);
    std::vector<int32_t> out;
    std::string reason;
    ASSERT_TRUE(parseChannelPacket(state, p.data(), p.size(), 131072, out, reason)) << reason;
    ASSERT_EQ(out.size(), values.size());
    double errorSum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const int32_t error = out[i] - values[i];
        ASSERT_LE(std::abs(error), kHalfStep) << values[i];
        // Outputs are whole steps because the decoder shifts back left by kShift.
        ASSERT_EQ(out[i] % (1 << kShift), 0) << values[i];
        errorSum += error;
    }
    EXPECT_NEAR(errorSum / double(values.size()), 0.0, 0.01);
    // Halves go away from zero.
    EXPECT_EQ(roundedShift(4, kShift), 1);
    EXPECT_EQ(roundedShift(-4, kShift), -1);
    EXPECT_EQ(roundedShift(3, kShift), 0);
    EXPECT_EQ(roundedShift(-3, kShift), 0);
}

}  // namespace
}  // namespace quorvan_net
