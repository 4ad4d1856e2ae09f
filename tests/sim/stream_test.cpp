// What quorvan-sim streams, decoded with the project's pipeline: bit-exact against the
// values the simulator meant to send, carriers at the right offsets, retuning, gains,
// quality margins and narrow channels.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "support/decoded_stream.h"
#include "support/sim_fixture.h"

namespace sim_test {
namespace {

using quorvan_net::intMember;
using quorvan_net::stringMember;
using quorvan_net::StreamItem;

constexpr double kRate = 2e6;
constexpr double kTuning = 100e6;
// The default air: a -20 dBFS tone at 100.2 MHz, a -35 dBFS tone at 99.7 MHz.
constexpr double kStrongTone = 100.2e6;
constexpr double kWeakTone = 99.7e6;

class StreamTest : public SimFixture {
protected:
    // Starts SIM1A0001 and collects `packets` packets; user 1's dump holds the intended values.
    std::unique_ptr<SimClient> startStreaming(size_t packets, double rf = kTuning, double rate = kRate) {
        auto c = connect();
        auto reply = c->start("SIM1A0001", rate, rf);
        EXPECT_EQ(intMember(reply, "err", 1), 0) << stringMember(reply, "lastError");
        c->pumpPackets(packets);
        return c;
    }

    // Decoded values must equal the dump's int16 values exactly (value = float * 32768).
    void expectBitExact(const DecodedStream& d, int userId) {
        const auto intended = readDump<int16_t>(userId);
        ASSERT_GE(intended.size(), d.samples.size());
        ASSERT_GT(d.samples.size(), 0u);
        size_t mismatches = 0;
        for (size_t i = 0; i < d.samples.size(); ++i)
            if (d.samples[i] * 32768.0f != float(intended[i])) ++mismatches;
        EXPECT_EQ(mismatches, 0u) << "of " << d.samples.size() << " values";
    }

    // Decodes all the client received: no packet may fail, and the values must be the dump's.
    void decodeBitExact(const SimClient& c, DecodedStream& d) {
        d.feed(c.items);
        EXPECT_EQ(d.failures, 0u) << d.lastReason;
        expectBitExact(d, 1);
    }

    // Where in user 1's stream the simulator says a change landed: the frame field of its
    // next line beginning with `prefix` from `since` on.
    size_t landedAt(const std::string& prefix, size_t since) {
        const std::string line = sim->waitForLine(prefix, since);
        const std::string frames = lineField(line, "frames");
        if (frames.empty()) throw std::runtime_error("no \"" + prefix + "\" line with frames= from the simulator");
        return std::stoul(frames);
    }

    // Receives and decodes until `frames` frames were delivered.
    static void decodeUntilFrames(SimClient& c, DecodedStream& d, size_t frames) {
        size_t fed = 0;
        c.pumpUntil(
            [&] {
                fed = d.feed(c.items, fed);
                return d.frames() >= frames;
            },
            std::to_string(frames) + " decoded frames");
    }

    static std::vector<uint8_t> packetFlags(const SimClient& c) {
        std::vector<uint8_t> flags;
        for (const auto& i : c.items)
            if (i.kind == StreamItem::Kind::kFullBandPacket && i.bytes.size() > 4) flags.push_back(i.bytes[4]);
        return flags;
    }
};

TEST_F(StreamTest, LosslessFullBandDecodesBitExactly) {
    startSimWithDump();
    auto c = startStreaming(20);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    EXPECT_EQ(d.packetStarts.size(), c->packetCount());
    for (uint8_t f : packetFlags(*c)) EXPECT_EQ(f & 7, 0) << "lossless uses profile 0";
    expectBitExact(d, 1);
}

TEST_F(StreamTest, FirstPacketIsAResynchronisationPoint) {
    startSim();
    auto c = startStreaming(3);
    const auto flags = packetFlags(*c);
    ASSERT_GE(flags.size(), 2u);
    EXPECT_TRUE(flags[0] & 0x20);
    EXPECT_TRUE(flags[0] & 0x08);
    EXPECT_FALSE(flags[1] & 0x20);
}

TEST_F(StreamTest, CarriersAppearAtTheirOffsetsFromTheTuning) {
    startSim();
    auto c = startStreaming(10);
    DecodedStream d;
    d.feed(c->items);
    ASSERT_GE(d.frames(), 50000u);
    const size_t n = 50000;
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, 0, n, kRate, kStrongTone - kTuning)), -20, 0.5);
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, 0, n, kRate, kWeakTone - kTuning)), -35, 0.5);
    // Nothing at the mirror frequency: the band is complex, not real.
    EXPECT_LT(toDb(toneAmplitude(d.samples, 0, n, kRate, kTuning - kStrongTone)), -60);
}

TEST_F(StreamTest, RetuningMovesTheCarriersWithinTheBand) {
    startSim();
    auto c = startStreaming(2);
    const size_t since = sim->mark();
    std::vector<uint8_t> rec = c->tunerRecord;
    setRecordDouble(rec, 40, 100.1e6);
    auto reply = c->call("Update", ",\"tuner\":1,\"reason\":131072,\"ext1\":0" + recordArgs(c->devRecord, rec));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    // Measured from where the simulator says the new tuning begins in this user's stream.
    const size_t begin = landedAt("retuned id=1 ", since);
    const size_t end = begin + 50000;
    DecodedStream d;
    decodeUntilFrames(*c, d, end);
    ASSERT_EQ(d.failures, 0u) << d.lastReason;
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, begin, end, kRate, kStrongTone - 100.1e6)), -20, 0.5);
    EXPECT_LT(toDb(toneAmplitude(d.samples, begin, end, kRate, kStrongTone - kTuning)), -60);
}

TEST_F(StreamTest, GainReductionLowersTheLevel) {
    startSim();
    auto c = startStreaming(2);
    const size_t since = sim->mark();
    std::vector<uint8_t> rec = c->tunerRecord;
    setRecordInt32(rec, 12, 50);  // 10 dB more reduction than the nominal 40
    rec[16] = 2;                  // two LNA steps of 3 dB
    setRecordInt32(rec, 80, 0);
    auto reply = c->call("Update", ",\"tuner\":1,\"reason\":" + std::to_string(0x8000 | 0x1000000) +
                                       ",\"ext1\":0" + recordArgs(c->devRecord, rec));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    const size_t begin = landedAt("gain id=1 ", since);
    DecodedStream d;
    decodeUntilFrames(*c, d, begin + 50000);
    ASSERT_EQ(d.failures, 0u) << d.lastReason;
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, begin, begin + 50000, kRate, kStrongTone - kTuning)), -36, 0.5);
}

class LossyTest : public StreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(LossyTest, MarginSelectsTheScaledProfileAndDecodesToTheQuantisedValues) {
    startSimWithDump();
    auto c = connect();
    c->send("{\"type\":\"set_min_margin\",\"min_margin\":" + std::to_string(GetParam()) + "}");
    c->waitFor("min_margin");
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    c->pumpPackets(10);
    // Noise RMS at -66 dBFS is about 16.4; a step of 2^s must stay margin dB under it.
    const int expectedShift = int(std::floor(std::log2(32767 * std::pow(10, -66 / 20.0) * std::sqrt(12.0) *
                                                       std::pow(10, -GetParam() / 20.0))));
    for (const auto& item : c->items) {
        if (item.kind != StreamItem::Kind::kFullBandPacket) continue;
        EXPECT_EQ(item.bytes[4] & 7, 2);
    }
    DecodedStream d;
    decodeBitExact(*c, d);
    // Every decoded value is a multiple of the step.
    const int step = 1 << std::max(0, expectedShift);
    size_t offGrid = 0;
    for (float v : d.samples) {
        const int x = int(v * 32768.0f);
        if (x != 32767 && x % step != 0) ++offGrid;
    }
    EXPECT_EQ(offGrid, 0u);
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, 0, 50000, kRate, kStrongTone - kTuning)), -20, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Margins, LossyTest, ::testing::Values(10, 13, 16));

TEST_F(StreamTest, RealTestModeUsesTheRealProfileLosslessly) {
    startSimWithDump({"--real"});
    auto c = startStreaming(8);
    for (uint8_t f : packetFlags(*c)) EXPECT_EQ(f & 7, 1);
    DecodedStream d;
    decodeBitExact(*c, d);
}

TEST_F(StreamTest, MutedReceiverSendsSilentPackets) {
    startSimWithDump();
    auto c = startStreaming(2);
    ASSERT_EQ(sim->command("mute SIM1A0001"), "ok mute SIM1A0001");
    // Packets made before the command may still be on their way; the first silent one
    // marks the change, and every packet after it stays silent.
    size_t firstSilent = 0;
    c->pumpUntil(
        [&] {
            const auto flags = packetFlags(*c);
            while (firstSilent < flags.size() && !(flags[firstSilent] & 0x10)) ++firstSilent;
            return firstSilent < flags.size();
        },
        "a silent packet");
    c->pumpPackets(c->packetCount() + 3);
    const auto flags = packetFlags(*c);
    for (size_t i = firstSilent; i < flags.size(); ++i) EXPECT_TRUE(flags[i] & 0x10) << "packet " << i;
    DecodedStream d;
    decodeBitExact(*c, d);
    EXPECT_EQ(d.samples.back(), 0.0f);
}

TEST_F(StreamTest, EscapeCommandSendsRawBodiesThatStillDecode) {
    startSimWithDump();
    auto c = startStreaming(2);
    ASSERT_EQ(sim->command("escape 3"), "ok escape 3");
    const auto escapes = [&] {
        size_t n = 0;
        for (uint8_t f : packetFlags(*c)) n += (f & 0x80) ? 1 : 0;
        return n;
    };
    c->pumpUntil([&] { return escapes() >= 3; }, "three escape packets");
    // And no more than the three asked for.
    c->pumpPackets(c->packetCount() + 3);
    EXPECT_EQ(escapes(), 3u);
    DecodedStream d;
    decodeBitExact(*c, d);
}

TEST_F(StreamTest, FreshRequestRestartsTheStreamWithAnAnnouncement) {
    startSimWithDump();
    auto c = startStreaming(3);
    c->waitFor("stream");  // announced after Init
    c->send("{\"type\":\"fresh\",\"tuner\":0}");
    c->waitFor("stream");  // and again for the fresh start
    c->pumpPackets(c->packetCount() + 3);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    // The packet after the second announcement starts afresh.
    size_t formats = 0, firstAfter = 0;
    for (size_t i = 0; i < c->items.size(); ++i) {
        if (c->items[i].kind == StreamItem::Kind::kFullBandFormat && ++formats == 2) firstAfter = i + 1;
    }
    ASSERT_EQ(formats, 2u);
    ASSERT_LT(firstAfter, c->items.size());
    EXPECT_TRUE(c->items[firstAfter].bytes[4] & 0x20);
    expectBitExact(d, 1);
}

TEST_F(StreamTest, SlowClientLosesPacketsThenGetsAFreshStreamAnnounced) {
    startSim({"--queue-limit-mb", "1"});
    auto c = startStreaming(2);
    // Not reading lets the server's queue for this user pass its limit.
    const std::string overflow = sim->waitForLine("overflow id=1", 0, 20000);
    ASSERT_FALSE(overflow.empty());
    // Once drained, the stream comes back with a new announcement and packets after it.
    c->pumpUntil(
        [&] {
            size_t formats = 0;
            for (const auto& i : c->items) formats += i.kind == StreamItem::Kind::kFullBandFormat ? 1 : 0;
            return formats >= 2 && c->items.back().kind == StreamItem::Kind::kFullBandPacket;
        },
        "a new announcement followed by a packet", 30000);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
}

class ChannelTest : public StreamTest {
protected:
    void requestChannel(SimClient& c, double rf, double rate, bool fresh = false) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":0,\"rf_hz\":\"%.0f\",\"rate\":%.0f}]%s}", rf,
                      rate, fresh ? ",\"fresh\":true" : "");
        c.send(text);
    }

    // Channel values must arrive exactly as (float)value * channelScale.
    void expectChannelBitExact(const DecodedStream& d, int userId) {
        const auto intended = readDump<int32_t>(userId);
        ASSERT_GE(intended.size(), d.samples.size());
        ASSERT_GT(d.samples.size(), 0u);
        const float scale = d.pipeline.channelScale();
        size_t mismatches = 0;
        for (size_t i = 0; i < d.samples.size(); ++i)
            if (d.samples[i] != float(intended[i]) * scale) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }
};

TEST_F(ChannelTest, ChannelIsAnnouncedCutAndDecodedBitExactly) {
    startSimWithDump();
    auto c = connect();
    requestChannel(*c, 100.19e6, 250000);
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    const auto chan = c->waitFor("chan");
    EXPECT_EQ(quorvan_net::numberMember(chan, "sample_rate"), 250000);
    EXPECT_EQ(quorvan_net::numberMember(chan, "decimation"), 8);
    EXPECT_EQ(quorvan_net::numberMember(chan, "device_rate"), kRate);
    EXPECT_EQ(std::strtod(stringMember(chan, "rf_hz").c_str(), nullptr) + quorvan_net::numberMember(chan, "centre_offset_hz"),
              100.19e6);
    c->pumpPackets(40);
    for (const auto& i : c->items) EXPECT_NE(i.kind, StreamItem::Kind::kFullBandPacket);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    expectChannelBitExact(d, 1);
    ASSERT_GE(d.frames(), 20000u);
    // The strong tone sits 10 kHz above the channel's centre; the weak one is cut away.
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, 1000, 21000, 250000, 10e3)), -20, 0.5);
    EXPECT_LT(toDb(toneAmplitude(d.samples, 1000, 21000, 250000, -10e3)), -60);
}

TEST_F(ChannelTest, MovingTheCentreAnnouncesItWithAtAndKeepsDecoding) {
    startSimWithDump();
    auto c = connect();
    requestChannel(*c, 100.19e6, 250000);
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    c->waitFor("chan");
    c->pumpPackets(5);
    requestChannel(*c, 100.21e6, 250000);
    const auto moved = c->waitFor("chan");
    EXPECT_EQ(moved.members.count("at"), 1u);
    EXPECT_EQ(quorvan_net::numberMember(moved, "centre_offset_hz"), 210e3);
    const size_t at = c->packetCount();
    c->pumpPackets(at + 40);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    expectChannelBitExact(d, 1);
    const size_t begin = d.packetStarts.at(at + 2);
    ASSERT_LE(begin + 20000, d.frames());
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, begin + 1000, begin + 20000, 250000, -10e3)), -20, 0.5);
}

TEST_F(ChannelTest, FreshChannelRequestAnnouncesANewFormatAndResynchronises) {
    startSimWithDump();
    auto c = connect();
    requestChannel(*c, 100.19e6, 250000);
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    c->waitFor("chan");
    c->pumpPackets(5);
    requestChannel(*c, 100.19e6, 250000, true);
    const auto again = c->waitFor("chan");
    EXPECT_EQ(again.members.count("at"), 0u);
    c->pumpPackets(c->packetCount() + 5);
    size_t formats = 0, firstAfter = 0;
    for (size_t i = 0; i < c->items.size(); ++i)
        if (c->items[i].kind == StreamItem::Kind::kChannelFormat && ++formats == 2) firstAfter = i + 1;
    ASSERT_EQ(formats, 2u);
    ASSERT_LT(firstAfter, c->items.size());
    // Inner packet flags sit after the channel prefix (1 byte) and inner length (4 bytes).
    EXPECT_TRUE(c->items[firstAfter].bytes[5 + 4] & 0x20);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    expectChannelBitExact(d, 1);
}

TEST_F(ChannelTest, LossyChannelDropsLowBitsWithTheFinalShift) {
    startSim();
    auto c = connect();
    c->send("{\"type\":\"set_min_margin\",\"min_margin\":16}");
    requestChannel(*c, 100.19e6, 250000);
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    c->pumpPackets(30);
    // Channel noise keeps the full-band RMS (about 16.4): 16 dB under it allows a step of 8.
    for (const auto& i : c->items) {
        if (i.kind == StreamItem::Kind::kChannelPacket) {
            EXPECT_EQ(i.bytes[0] & 15, 3);
        }
    }
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    ASSERT_GE(d.frames(), 20000u);
    EXPECT_NEAR(toDb(toneAmplitude(d.samples, 1000, 21000, 250000, 10e3)), -20, 0.5);
    // The low bits are dropped with rounding: the channel, free of DC, keeps a mean near 0 where
    // a plain shift would pull every value down by 3.5 on average. 20000 frames hold whole
    // periods of the 10 kHz tone; the noise leaves an uncertainty of about 0.3.
    for (int part = 0; part < 2; ++part) {
        double sum = 0;
        for (size_t f = 1000; f < 21000; ++f) sum += d.samples[2 * f + size_t(part)];
        EXPECT_NEAR(sum / 20000 / d.pipeline.channelScale(), 0, 1.2) << (part == 0 ? "I" : "Q");
    }
}

TEST_F(ChannelTest, ListenersChannelFollowsARetuneWithAMoveAnnouncement) {
    startSim();
    auto owner = connect();
    ASSERT_EQ(intMember(owner->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    auto listener = connect();
    requestChannel(*listener, 100.19e6, 250000);
    ASSERT_EQ(intMember(listener->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    const auto first = listener->waitFor("chan");
    EXPECT_EQ(quorvan_net::numberMember(first, "centre_offset_hz"), 190e3);

    std::vector<uint8_t> rec = owner->tunerRecord;
    setRecordDouble(rec, 40, 100.1e6);
    ASSERT_EQ(intMember(owner->call("Update", ",\"tuner\":1,\"reason\":131072,\"ext1\":0" + recordArgs(owner->devRecord, rec)),
                        "err", 1),
              0);
    const auto moved = listener->waitFor("chan");
    EXPECT_EQ(moved.members.count("at"), 1u);
    EXPECT_EQ(stringMember(moved, "rf_hz"), "100100000");
    EXPECT_EQ(quorvan_net::numberMember(moved, "centre_offset_hz"), 90e3);
}

TEST_F(ChannelTest, ChannelRateChoosesTheDecimation) {
    struct Case {
        double rate;
        int decimation;
        double delivered;  // announced exactly, fraction and all
    };
    startSim();
    auto c = connect();
    ASSERT_EQ(intMember(c->start("SIM1A0001", kRate, kTuning), "err", 1), 0);
    for (Case k : {Case{1e6, 2, 1e6}, Case{500e3, 4, 500e3}, Case{250e3, 8, 250e3}, Case{300e3, 7, kRate / 7},
                   Case{48e3, 42, kRate / 42}}) {
        SCOPED_TRACE(k.rate);
        requestChannel(*c, kTuning, k.rate);
        const auto chan = c->waitFor("chan");
        EXPECT_EQ(quorvan_net::numberMember(chan, "decimation"), k.decimation);
        EXPECT_EQ(quorvan_net::numberMember(chan, "sample_rate"), k.delivered);
    }
}

}  // namespace
}  // namespace sim_test
