/*
 * Checks the stream encoder against the decoder and against bytes built by hand. Header writing
 * and the Rice parameter choice are tested alone. A parameterised round trip then encodes a signal
 * packet by packet with one StreamEncoder and feeds each packet to decodePacket on one
 * StreamState, so both sides carry predictor state from packet to packet and must stay in step.
 * The round trip also counts silent and escape packets from the flags byte, and quantizeForShift
 * is checked for the rounding the scaled profile relies on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/stream_encoder.h"
#include "stream/sample_decoder.h"
#include "stream/stream_packet.h"
#include "stream/test_signal.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;

// A resync header with every optional field set; the expected bytes fix the field order, the
// little-endian timestamp and the varint count and rate.
TEST(PacketHeaderWriter, WritesTheFieldsInOrder) {
    HeaderFields f;
    f.profile = 2;
    f.resync = true;
    f.timestamp = 0x0102030405060708;
    f.withCount = true;
    f.sampleCount = 300;  // ac 02
    f.sampleRate = 48000; // 80 f7 02
    f.channelCount = 2;
    f.withQuality = true;
    f.qualityA = -2;
    f.qualityB = 100;
    f.withShift = true;
    f.shift = 7;
    Bytes out;
    writePacketHeader(f, out);
    const Bytes expected = {0x50, 0x43, 0x4D, 0x34, 0x6A, 8,    7,    6,    5, 4, 3,    2,    1,
                            0xac, 0x02, 0x80, 0xf7, 0x02, 0x02, 0xFE, 0xFF, 100, 0, 0x07};
    EXPECT_EQ(out, expected);

    // Defaults apart from a negative timestamp and the escape flag: only the magic, the flags and
    // the zigzag varint delta follow, with no count, rate or channel count.
    HeaderFields delta;
    delta.timestamp = -3;  // zigzag 5
    delta.escape = true;
    out.clear();
    writePacketHeader(delta, out);
    EXPECT_EQ(out, (Bytes{0x50, 0x43, 0x4D, 0x34, 0x80, 0x05}));
}

// The encoder's first packet for residuals that a fresh stage passes through, byte by byte.
TEST(StreamEncoder, MatchesAHandMadePacket) {
    StreamEncoder enc(0);
    PacketOptions o;
    o.timestamp = 1000;
    o.sampleRate = 1000;
    const Bytes p = enc.encode(std::vector<int16_t>{3, -2, 1, 1}, o);
    const Bytes expected = {0x50, 0x43, 0x4D, 0x34, 0x28, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                            0x04, 0xE8, 0x07, 0x02, 0x02, 0x69, 0x12};
    EXPECT_EQ(p, expected);
}

TEST(StreamEncoder, ChoosesTheSmallestRiceParameter) {
    const std::vector<int32_t> residuals = {3, -2, 1, 1};  // u = 6, 3, 2, 2
    const RiceChoice c = chooseRiceParameter(residuals.data(), residuals.size());
    EXPECT_EQ(c.k, 2);
    // The cost is 8 bits plus, for each value, (u >> k) + k + 1 bits: at k = 2 that is 1 + 0 + 0 +
    // 0 plus 4 * 3, so 13 and 8 + 13 in all.
    EXPECT_EQ(c.bits, 8u + 13u);
    // Exhaustive check on a wider spread.
    std::vector<int32_t> spread;
    // A deterministic spread in -10000..10000; every k from 0 to 30 is costed with the same
    // formula, and none may beat the chosen one.
    for (int i = 0; i < 1000; ++i) spread.push_back((i * 7919) % 20001 - 10000);
    const RiceChoice best = chooseRiceParameter(spread.data(), spread.size());
    for (int k = 0; k <= 30; ++k) {
        uint64_t bits = 8;
        for (int32_t r : spread) bits += ((static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31)) >> k;
        bits += spread.size() * (k + 1);
        EXPECT_LE(best.bits, bits) << k;
    }
}

// Each value alone through a fresh real-profile decoder, whose first value is its residual.
TEST(StreamEncoder, RiceBodiesCarryEveryResidual) {
    const int32_t values[] = {0, 1, -1, 2, -300, 1 << 20, -(1 << 20), INT32_MAX, INT32_MIN, 12345678};
    for (int k : {0, 1, 5, 12, 30}) {
        for (int32_t v : values) {
            const uint32_t u = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
            // For example INT32_MAX at k = 0 has u = 2^32 - 2, a quotient of about four billion,
            // so it is skipped; at k = 30 its quotient is 3.
            if ((u >> k) > (1u << 22)) continue;  // a body of megabytes proves nothing more
            Bytes body;
            writeRiceBody(&v, 1, k, body);
            SampleDecoder d;
            std::string reason;
            ASSERT_TRUE(selectProfile(d, 1, reason));
            std::vector<int16_t> out;
            ASSERT_TRUE(decodeSamples(d, body.data(), body.size(), 1, false, out, reason)) << k << " " << v << reason;
            // The int16 output wraps the wide values while the decoder's residual keeps the full
            // int32, so both are compared.
            EXPECT_EQ(out[0], static_cast<int16_t>(v)) << k << " " << v;
            EXPECT_EQ(d.residuals[0], v) << k << " " << v;
        }
    }
}

// One round-trip configuration: shift is nonzero only in a profile 2 case, and zeros blanks
// packets 1 and 2.
struct RoundTripCase {
    const char* name;
    int profile;
    int shift;
    size_t valuesPerPacket;
    size_t packets;
    double noise;
    bool zeros;
};

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, DecodesToTheSentValues) {
    const RoundTripCase& c = GetParam();
    SignalSpec recipe;
    recipe.noiseAmplitude = c.noise;
    const size_t total = c.valuesPerPacket * c.packets;
    // Profile 1 takes total real values; the others take total / 2 I/Q frames, which are also
    // total values.
    std::vector<int16_t> values = c.profile == 1 ? makeRealSignal(recipe, total) : makeIqSignal(recipe, total / 2);
    // Blanks values valuesPerPacket up to 3 * valuesPerPacket, exactly packets 1 and 2, hence two
    // silent packets expected below.
    if (c.zeros) std::fill(values.begin() + static_cast<long>(c.valuesPerPacket), values.begin() + static_cast<long>(3 * c.valuesPerPacket), 0);
    const std::vector<int16_t> sent = c.shift ? quantizeForShift(values.data(), values.size(), c.shift) : values;

    StreamEncoder enc(c.profile);
    StreamState state;
    resetStreamState(state);
    std::vector<int16_t> out;
    size_t silent = 0, escape = 0;
    for (size_t p = 0; p < c.packets; ++p) {
        PacketOptions o;
        o.timestamp = static_cast<int64_t>(p) * 1000;
        o.sampleRate = 2000000;
        o.shift = c.shift;
        o.withQuality = p % 3 == 0;
        o.qualityA = static_cast<int16_t>(p);
        const Bytes packet = enc.encode(std::vector<int16_t>(sent.begin() + static_cast<long>(p * c.valuesPerPacket),
                                                             sent.begin() + static_cast<long>((p + 1) * c.valuesPerPacket)),
                                        o);
        // Bit 0x10 of the flags byte counts as silent and bit 0x80 as escape.
        silent += (packet[4] & 0x10) != 0;
        escape += (packet[4] & 0x80) != 0;
        PacketHeader h;
        std::string reason;
        ASSERT_TRUE(decodePacket(state, packet.data(), packet.size(), 1 << 20, out, h, reason)) << p << ": " << reason;
        EXPECT_EQ(h.timestamp, o.timestamp);
        EXPECT_EQ(h.sampleRate, 2000000);
        if (o.withQuality) {
            EXPECT_EQ(h.qualityA, o.qualityA);
        }
        for (size_t i = 0; i < out.size(); ++i) {
            const int32_t v = sent[p * c.valuesPerPacket + i];
            // Decoded values are the sent ones scaled back by 2^shift and clamped to int16: with
            // shift 4, 2048 becomes 32768 and is clamped to 32767.
            const int32_t expected = std::min(32767, std::max(-32768, v * (1 << c.shift)));
            ASSERT_EQ(out[i], expected) << "packet " << p << " value " << i;
        }
    }
    EXPECT_EQ(silent, c.zeros ? 2u : 0u);
    // Only the noise 2.0 case gets here; noise that loud must make the encoder escape at least
    // once.
    if (c.noise > 0.5) {
        EXPECT_GT(escape, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, EncoderRoundTrip,
    ::testing::Values(RoundTripCase{"profile0", 0, 0, 4096, 12, 0.001, false},
                      RoundTripCase{"profile0_silent", 0, 0, 2000, 6, 0.001, true},
                      RoundTripCase{"profile1", 1, 0, 3001, 10, 0.001, false},
                      RoundTripCase{"profile1_silent", 1, 0, 1000, 5, 0.01, true},
                      RoundTripCase{"profile2_shift4", 2, 4, 4096, 8, 0.01, false},
                      RoundTripCase{"profile2_shift0", 2, 0, 1024, 8, 0.01, true},
                      RoundTripCase{"white_noise_escapes", 0, 0, 2048, 4, 2.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Division by 16 with halves away from zero: 8 gives 1, 24 gives 2, 7 gives 0, 32767 gives 2048
// and -32768 gives -2048.
TEST(QuantizeForShift, RoundsHalvesAwayFromZero) {
    const std::vector<int16_t> in = {8, 7, -8, -7, 24, 32767, -32768};
    EXPECT_EQ(quantizeForShift(in.data(), in.size(), 4), (std::vector<int16_t>{1, 0, -1, 0, 2, 2048, -2048}));
    EXPECT_EQ(quantizeForShift(in.data(), in.size(), 0), in);
}

}  // namespace
}  // namespace quorvan_net
