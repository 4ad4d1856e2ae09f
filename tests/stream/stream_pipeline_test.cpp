/*
 * Tests StreamPipeline, which routes format and packet StreamItems, decodes packets built by
 * StreamEncoder and delivers float samples through a callback. The fixture wires the callback to
 * onSamples and passes two atomic flags: fresh, which the pipeline raises on failure, and stop,
 * which ends delivery. A packet kind is ignored until its format arrives. A failure records a
 * reason, raises fresh and shuts that kind until its next format.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "stream/stream_encoder.h"
#include "stream/stream_pipeline.h"
#include "stream/test_signal.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = StreamPipeline::Outcome;
using Kind = StreamItem::Kind;

// Decimation is read for channel formats, where it sets channelScale.
StreamItem format(Kind kind, double decimation = 1.0) {
    StreamItem item;
    item.kind = kind;
    item.rate = 1000;
    item.decimation = decimation;
    return item;
}

StreamItem packet(Kind kind, Bytes bytes) {
    StreamItem item;
    item.kind = kind;
    item.bytes = std::move(bytes);
    return item;
}

class StreamPipelineTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so fresh, stop, calls and received all exist
    // before pipeline is built with the lambda and flags.
    StreamPipelineTest()
        : pipeline([this](const float* s, int frames) { onSamples(s, frames); }, fresh, stop) {}

    void onSamples(const float* s, int frames) {
        calls.push_back(frames);
        // Each frame is an interleaved pair, so a call carries 2 · frames floats.
        received.insert(received.end(), s, s + 2 * frames);
        // Setting stop from inside the callback shows whether delivery checks the flag between
        // pieces.
        if (stopAfterFirstCall) stop.store(1);
    }

    // The encoder is shared within a test, so its predictor state carries over; tests that start
    // again after a new format call encoder.reset() first.
    Bytes fullBandPacket(const std::vector<int16_t>& values, uint8_t channels = 2) {
        PacketOptions o;
        o.sampleRate = 1000;
        o.channelCount = channels;
        return encoder.encode(values, o);
    }

    std::atomic<uint8_t> fresh{0}, stop{0};
    bool stopAfterFirstCall = false;
    std::vector<int> calls;
    std::vector<float> received;
    StreamEncoder encoder{0};
    StreamPipeline pipeline;
};

TEST_F(StreamPipelineTest, IgnoresPacketsBeforeTheFormat) {
    // Neither packet kind is accepted before its format, and ignoring one does not raise fresh.
    EXPECT_EQ(pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket({1, 2}))).outcome, Outcome::kIgnored);
    EXPECT_EQ(pipeline.handle(packet(Kind::kChannelPacket, Bytes{0, 0, 0, 0, 0})).outcome, Outcome::kIgnored);
    EXPECT_EQ(fresh.load(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(StreamPipelineTest, ConvertsAtFullScaleOne) {
    pipeline.handle(format(Kind::kFullBandFormat));
    const auto r = pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket({-32768, 16384, 0, 32767})));
    ASSERT_EQ(r.outcome, Outcome::kDelivered);
    EXPECT_EQ(r.frames, 2u);
    // The scale is 1/32768: -32768 becomes -1.0 and 32767 stays just below 1.
    EXPECT_EQ(received, (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}));
}

TEST_F(StreamPipelineTest, DeliversInPiecesOfAtMost8192) {
    pipeline.handle(format(Kind::kFullBandFormat));
    const std::vector<int16_t> values = makeIqSignal(SignalSpec{}, 20000);
    const auto r = pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket(values)));
    EXPECT_EQ(r.frames, 20000u);
    // 20000 frames are delivered as 8192 + 8192 + 3616.
    EXPECT_EQ(calls, (std::vector<int>{8192, 8192, 3616}));
    ASSERT_EQ(received.size(), values.size());
    // Exact float equality holds because decoding reproduces the encoder's input values exactly.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(received[i], values[i] / 32768.0f);
}

TEST_F(StreamPipelineTest, StopFlagEndsDeliveryEarly) {
    stopAfterFirstCall = true;
    pipeline.handle(format(Kind::kFullBandFormat));
    pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket(makeIqSignal(SignalSpec{}, 20000))));
    EXPECT_EQ(calls, std::vector<int>{8192});
}

TEST_F(StreamPipelineTest, FailureRaisesFreshOnceAndStopsUntilTheNextFormat) {
    pipeline.handle(format(Kind::kFullBandFormat));
    const auto bad = pipeline.handle(packet(Kind::kFullBandPacket, Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(bad.outcome, Outcome::kFailed);
    EXPECT_EQ(bad.reason, "header: bad magic");
    EXPECT_EQ(pipeline.latestReason(), "header: bad magic");
    EXPECT_EQ(fresh.load(), 1);
    EXPECT_FALSE(pipeline.fullBandAccepting());

    fresh.store(0);  // the session thread clears it
    // fresh stays 0, so it is raised once per failure, not on every packet ignored afterwards.
    EXPECT_EQ(pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket({1, 2}))).outcome, Outcome::kIgnored);
    EXPECT_EQ(fresh.load(), 0);

    pipeline.handle(format(Kind::kFullBandFormat));
    encoder.reset();
    EXPECT_EQ(pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket({1, 2}))).outcome, Outcome::kDelivered);
}

// Both cases fail with an empty reason, and latestReason stays empty across them.
TEST_F(StreamPipelineTest, FailuresWithoutAReasonOfTheirOwn) {
    struct Case {
        const char* name;
        std::vector<int16_t> values;
        uint8_t channels;
    };
    const Case cases[] = {
        {"one channel", {1, 2, 3, 4}, 1},
        {"131074 values", std::vector<int16_t>(131074, 1), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh.store(0);
        calls.clear();
        pipeline.handle(format(Kind::kFullBandFormat));
        encoder.reset();
        const auto r = pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket(c.values, c.channels)));
        EXPECT_EQ(r.outcome, Outcome::kFailed);
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(fresh.load(), 1);
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(pipeline.fullBandAccepting());
    }
    EXPECT_EQ(pipeline.latestReason(), "");
}

TEST_F(StreamPipelineTest, LargestPacketIsDelivered) {
    pipeline.handle(format(Kind::kFullBandFormat));
    const auto r = pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket(std::vector<int16_t>(131072, 5))));
    EXPECT_EQ(r.outcome, Outcome::kDelivered);
    // 131072 values form 65536 I/Q frames.
    EXPECT_EQ(r.frames, 65536u);
}

// Three real values are delivered as pairs, so only one frame arrives and the third value is
// dropped.
TEST_F(StreamPipelineTest, RealProfileLosesTheOddValue) {
    StreamEncoder real(1);
    PacketOptions o;
    o.sampleRate = 1000;
    pipeline.handle(format(Kind::kFullBandFormat));
    const auto r = pipeline.handle(packet(Kind::kFullBandPacket, real.encode(std::vector<int16_t>{1, 2, 3}, o)));
    EXPECT_EQ(r.frames, 1u);
    EXPECT_EQ(received, (std::vector<float>{1 / 32768.0f, 2 / 32768.0f}));
}

TEST_F(StreamPipelineTest, ChannelScaleFollowsTheDecimation) {
    const struct {
        double decimation;
        float scale;
    } cases[] = {{1, 1.0f / 32768}, {4, 1.0f / 65536}, {16, 1.0f / 131072}};
    for (const auto& c : cases) {
        pipeline.handle(format(Kind::kChannelFormat, c.decimation));
        EXPECT_EQ(pipeline.channelScale(), c.scale);
    }
    // With decimation 16 a channel value of 131072 arrives as 1.0.
    StreamEncoder inner(0);
    PacketOptions o;
    o.sampleRate = 1000;
    const std::vector<int32_t> values = {131072, -131072};
    Bytes p;
    encodeChannelPacket(inner, values.data(), values.size(), 4, 0, o, p);
    // The last format set decimation 16, so ±131072 arrive as ±1.0.
    const auto r = pipeline.handle(packet(Kind::kChannelPacket, p));
    ASSERT_EQ(r.outcome, Outcome::kDelivered);
    EXPECT_EQ(received, (std::vector<float>{1.0f, -1.0f}));
}

TEST_F(StreamPipelineTest, KindsFailIndependently) {
    pipeline.handle(format(Kind::kFullBandFormat));
    pipeline.handle(format(Kind::kChannelFormat, 4));
    // Four bytes are refused as shorter than the channel prefix. Only the channel kind shuts;
    // full-band delivery continues.
    EXPECT_EQ(pipeline.handle(packet(Kind::kChannelPacket, Bytes{0, 0, 0, 0})).outcome, Outcome::kFailed);
    EXPECT_FALSE(pipeline.channelAccepting());
    EXPECT_TRUE(pipeline.fullBandAccepting());
    EXPECT_EQ(pipeline.latestReason(), "channel packet shorter than its prefix");
    EXPECT_EQ(pipeline.handle(packet(Kind::kFullBandPacket, fullBandPacket({7, 8}))).outcome, Outcome::kDelivered);
    // An item of an unknown kind is ignored rather than failed.
    EXPECT_EQ(pipeline.handle(StreamItem{static_cast<Kind>(9), 0, 1, {}}).outcome, Outcome::kIgnored);
}

}  // namespace
}  // namespace quorvan_net
