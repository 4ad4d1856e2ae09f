// The pipeline watches the packets' timestamps: gaps reach the reports before the samples
// after them, and survive failures and fresh starts at the same rate; each packet's time and
// rate reach the reports before its samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/stream_encoder.h"
#include "stream/stream_pipeline.h"
#include "stream/test_signal.h"

namespace quorvan_net {
namespace {

using Kind = StreamItem::Kind;
// Packet timestamps are counted in nanoseconds from this value; packet index i is stamped kStart +
// i * kPacketNs by fullBand and channel.
constexpr int64_t kStart = 1765700000LL * 1000000000LL;
// 100 frames divided by 1000 S/s is 0.1 s, which is 1e8 ns, so consecutive indexes are back to
// back and each skipped index is a gap of kFrames frames.
constexpr int64_t kPacketNs = 100000000;  // 100 frames at 1000 S/s
// Frames per packet: a silent packet carries 2 * kFrames zero values, one I/Q pair per frame, and
// the pipeline reports each packet as "samples 100".
constexpr size_t kFrames = 100;

// Format items carry only a rate and a decimation and no bytes; for a channel format the rate is
// what the pipeline reports, as the time cases below show.
StreamItem formatItem(Kind kind, double rate, double decimation = 1.0) {
    StreamItem item;
    item.kind = kind;
    item.rate = rate;
    item.decimation = decimation;
    return item;
}

class PipelineTimeline : public ::testing::Test {
protected:
    // The sample sink and the gap report write into the one events vector, so tests can check that
    // a gap comes before the samples after it. fresh, stop, events, published and both encoders
    // are declared before pipeline, so they already exist when it binds to them.
    PipelineTimeline()
        : pipeline([this](const float*, int frames) { events.push_back("samples " + std::to_string(frames)); }, fresh,
                   stop, reports()) {}

    // Only gap and totals are set here; the time report is left empty, and the test that checks it
    // builds its own pipeline.
    TimelineReports reports() {
        TimelineReports r;
        r.gap = [this](const StreamGap& gap) { events.push_back("gap " + std::to_string(gap.frames)); };
        r.totals = [this](const TimelineTotals& totals) { published.push_back(totals); };
        return r;
    }

    // Packet `index` of the full band at `rate`, its values not all zero unless `silent`.
    StreamItem fullBand(int64_t index, int32_t rate = 1000, bool silent = false) {
        // The timestamp comes from the index alone, so skipping an index leaves a gap in the
        // timeline.
        PacketOptions o;
        o.sampleRate = rate;
        o.timestamp = kStart + index * kPacketNs;
        StreamItem item;
        item.kind = Kind::kFullBandPacket;
        const std::vector<int16_t> values =
            silent ? std::vector<int16_t>(2 * kFrames, 0) : makeIqSignal(SignalSpec{}, kFrames);
        // Every packet goes through the fixture's one encoder, so packets must be built in stream
        // order; tests call encoder.reset() when a new format item starts a fresh stream.
        item.bytes = encoder.encode(values, o);
        return item;
    }

    // The same signal is widened to int32 and encoded by a separate channel encoder, so channel
    // packets never disturb the full-band encoder's state.
    StreamItem channel(int64_t index) {
        PacketOptions o;
        o.sampleRate = 1000;
        o.timestamp = kStart + index * kPacketNs;
        const std::vector<int16_t> values = makeIqSignal(SignalSpec{}, kFrames);
        const std::vector<int32_t> wide(values.begin(), values.end());
        StreamItem item;
        item.kind = Kind::kChannelPacket;
        encodeChannelPacket(channelEncoder, wide.data(), wide.size(), 0, 0, o, item.bytes);
        return item;
    }

    // Takes the items by value, so a braced list of freshly built items can be passed straight in.
    void handleAll(std::vector<StreamItem> items) {
        for (const StreamItem& item : items) pipeline.handle(item);
    }

    // Flags shared with the pipeline: a failed packet raises fresh, as the failure test below
    // asserts.
    std::atomic<uint8_t> fresh{0}, stop{0};
    std::vector<std::string> events;
    std::vector<TimelineTotals> published;
    StreamEncoder encoder{0};
    StreamEncoder channelEncoder{0};
    StreamPipeline pipeline;
};

// Four packets in a row with one silent: the format item logs nothing, so the four events are the
// four sample deliveries and no gap appears.
TEST_F(PipelineTimeline, PacketsInTimeMakeNoGap) {
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(0), fullBand(1), fullBand(2, 1000, true), fullBand(3)});
    EXPECT_EQ(pipeline.timelineTotals().gaps, 0u) << "a silent packet's frames count as delivered";
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(PipelineTimeline, MissingPacketsAreAGapReportedBeforeTheSamplesAfterIt) {
    // The server skipped packets 2 and 3: packet 4's timestamp is two packets late.
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(0), fullBand(1), fullBand(4)});
    // Packet 4 arrives where packet 2 was due: 2 packets of 100 frames gives "gap 200", logged
    // before packet 4's own samples.
    EXPECT_EQ(events, (std::vector<std::string>{"samples 100", "samples 100", "gap 200", "samples 100"}));
    const TimelineTotals& t = pipeline.timelineTotals();
    EXPECT_EQ(t.gaps, 1u);
    EXPECT_EQ(t.lostFrames, 200u);
    // 200 lost frames at 1000 S/s is 0.2 s.
    EXPECT_DOUBLE_EQ(t.lostSeconds, 0.2);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().lostFrames, 200u) << "a gap is published at once";
}

// Packet 1 fails and packet 2 is ignored, so after the new format packet 3 is measured against the
// time packet 1 was due: two packets, 200 frames.
TEST_F(PipelineTimeline, AGapAcrossAFailureAndAFreshStartAtTheSameRateCounts) {
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(0)});
    StreamItem broken = fullBand(1);
    // Overwriting the first byte breaks the header, so decoding fails and the pipeline raises
    // fresh.
    broken.bytes[0] = 'X';
    pipeline.handle(broken);
    ASSERT_EQ(fresh.load(), 1);
    pipeline.handle(fullBand(2));  // ignored until the next format
    encoder.reset();
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(3)});
    EXPECT_EQ(pipeline.timelineTotals().gaps, 1u);
    EXPECT_EQ(pipeline.timelineTotals().lostFrames, 200u);
}

// Packet 1 is built but never handled. After packetsLost and a same-rate format, packet 2 is one
// packet late: 100 frames.
TEST_F(PipelineTimeline, AGapAcrossLostQueuedPacketsCounts) {
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(0)});
    fullBand(1);  // dropped from the queue
    pipeline.packetsLost();
    encoder.reset();
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(2)});
    EXPECT_EQ(pipeline.timelineTotals().lostFrames, 100u);
}

// Packet 5 follows a format at a new rate, so it starts a fresh timeline and no gap is counted
// from packet 0. At 2000 S/s packet 5 lasts 5e7 ns, so packet 6, stamped 1e8 ns later, is 5e7 ns
// late: 100 frames.
TEST_F(PipelineTimeline, ARateChangeStartsANewTimeline) {
    handleAll({formatItem(Kind::kFullBandFormat, 1000), fullBand(0)});
    encoder.reset();
    handleAll({formatItem(Kind::kFullBandFormat, 2000), fullBand(5, 2000), fullBand(6, 2000)});
    EXPECT_EQ(pipeline.timelineTotals().gaps, 1u) << "at 2000 S/s a packet of 100 frames lasts half the step";
    EXPECT_EQ(pipeline.timelineTotals().lostFrames, 100u);
}

// Channel packets 0, 1 and 3 at the format's 1000 S/s: one packet missing, 100 frames; the
// decimation of 4 does not scale the count.
TEST_F(PipelineTimeline, ChannelPacketsUseTheInnerTimestampsAndTheChannelRate) {
    handleAll({formatItem(Kind::kChannelFormat, 1000, 4), channel(0), channel(1), channel(3)});
    EXPECT_EQ(pipeline.timelineTotals().gaps, 1u);
    EXPECT_EQ(pipeline.timelineTotals().lostFrames, 100u);
}

// The channel case's format states 500 S/s while its packets are encoded at 1000, and the time
// report gives 500, so the reported rate is the format's.
TEST_F(PipelineTimeline, EachPacketsTimeAndRateComeBeforeItsSamplesAfterAnyGap) {
    const struct {
        const char* name;
        std::vector<StreamItem> items;
        std::vector<std::string> expected;
    } cases[] = {
        {"full band", {formatItem(Kind::kFullBandFormat, 1000), fullBand(0), fullBand(1), fullBand(3)},
         {"time 0 1000", "samples 100", "time 1 1000", "samples 100", "gap 100", "time 3 1000", "samples 100"}},
        {"channel at its own rate", {formatItem(Kind::kChannelFormat, 500, 4), channel(0), channel(1)},
         {"time 0 500", "samples 100", "time 1 500", "samples 100"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        TimelineReports r;
        r.gap = [&](const StreamGap& gap) { seen.push_back("gap " + std::to_string(gap.frames)); };
        // The packet's number from its timestamp, and the rate as a whole number.
        r.time = [&](int64_t ns, double rate) {
            // (ns - kStart) / kPacketNs turns the packet's timestamp back into its index;
            // std::lround keeps a rate like 1000.0 from printing as "1000.000000".
            seen.push_back("time " + std::to_string((ns - kStart) / kPacketNs) + " " + std::to_string(std::lround(rate)));
        };
        // Each case builds its own pipeline, so no timeline carries over from one case to the
        // next.
        StreamPipeline timed([&](const float*, int frames) { seen.push_back("samples " + std::to_string(frames)); },
                             fresh, stop, r);
        for (const StreamItem& item : c.items) timed.handle(item);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// The watch reads time only through the injected clock, so publishing depends on now alone and not
// on how fast the test runs.
TEST(TimelineWatch, TotalsArePublishedAtGapsAndOtherwiseAtMostEveryInterval) {
    int64_t now = 0;
    std::vector<TimelineTotals> published;
    TimelineReports reports;
    reports.totals = [&](const TimelineTotals& t) { published.push_back(t); };
    TimelineWatch watch(reports, [&now] { return now; });
    watch.format(TimelineWatch::Kind::kFullBand, 1000);
    int64_t ts = kStart;
    for (int i = 0; i < 10; ++i, ts += kPacketNs) watch.packet(TimelineWatch::Kind::kFullBand, ts, 1000, kFrames);
    // The format and ten in-time packets at a single clock value yield only one publication in
    // all.
    EXPECT_EQ(published.size(), 1u) << "ten packets at one moment";
    now += TimelineWatch::kPublishIntervalNs;
    watch.packet(TimelineWatch::Kind::kFullBand, ts, 1000, kFrames);
    EXPECT_EQ(published.size(), 2u) << "once the interval has passed";
    // After the packet at ts the next is due at ts + kPacketNs; arriving at ts + 3 * kPacketNs
    // misses 2 packets, 200 frames, which publishes at once even though now has not moved.
    watch.packet(TimelineWatch::Kind::kFullBand, ts + 3 * kPacketNs, 1000, kFrames);
    ASSERT_EQ(published.size(), 3u) << "a gap is published at once";
    EXPECT_EQ(published.back().lostFrames, 200u);
}

TEST(TimelineWatch, LagFollowsTheLocalClockAgainstTheServers) {
    int64_t now = 0;
    // Empty reports: the test reads totals() directly.
    TimelineWatch watch({}, [&now] { return now; });
    watch.format(TimelineWatch::Kind::kFullBand, 1000);
    watch.packet(TimelineWatch::Kind::kFullBand, kStart, 1000, kFrames);
    // The next packet is handled 1.1 s later, though it covers only 0.1 s.
    now += 1100000000;
    // The local clock moved 1.1 s while the server's moved 0.1 s, so the lag is 1.0 s.
    watch.packet(TimelineWatch::Kind::kFullBand, kStart + kPacketNs, 1000, kFrames);
    EXPECT_NEAR(watch.totals().lagSeconds, 1.0, 0.001);
}

TEST(TimelineWatch, SwitchingBetweenFullBandAndChannelIsNoGap) {
    // No clock is passed here; the test only counts gaps.
    TimelineWatch watch({});
    watch.format(TimelineWatch::Kind::kFullBand, 1000);
    watch.packet(TimelineWatch::Kind::kFullBand, kStart, 1000, kFrames);
    watch.format(TimelineWatch::Kind::kChannel, 1000);
    // A jump of 50 packets across a change of kind, and of 40 more on the way back, is not counted
    // as a gap.
    watch.packet(TimelineWatch::Kind::kChannel, kStart + 50 * kPacketNs, 1000, kFrames);
    watch.format(TimelineWatch::Kind::kFullBand, 1000);
    watch.packet(TimelineWatch::Kind::kFullBand, kStart + 90 * kPacketNs, 1000, kFrames);
    EXPECT_EQ(watch.totals().gaps, 0u);
}

}  // namespace
}  // namespace quorvan_net
