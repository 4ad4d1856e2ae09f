// Gaps and lag from the packets' timestamps: the arithmetic alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "stream/lag_meter.h"
#include "stream/timeline.h"

namespace quorvan_net {
namespace {

using Step = StreamTimeline::Step;
// Timestamps and intervals in these tests are in nanoseconds.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStart = 1765700000LL * kSecond;  // a wall-clock time, as servers stamp
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// One packet handed to the timeline, with the step and lost-frame count expected back.
struct Packet {
    int64_t timestampNs;
    double rate;
    uint64_t frames;
    Step step;
    uint64_t lost;
};

struct TimelineCase {
    std::string name;
    std::vector<Packet> packets;
};

// At 2 MS/s a packet of 10000 frames lasts 5 ms; one sample period is 500 ns.
const std::vector<TimelineCase> kTimelineCases = {
    {"exact", {{kStart, 2e6, 10000, Step::kStart, 0}, {kStart + 5000000, 2e6, 10000, Step::kInTime, 0},
               {kStart + 10000000, 2e6, 10000, Step::kInTime, 0}}},
    {"late by one packet", {{kStart, 2e6, 10000, Step::kStart, 0}, {kStart + 10000000, 2e6, 10000, Step::kGap, 10000}}},
    {"late by less than a sample", {{kStart, 2e6, 10000, Step::kStart, 0},
                                    {kStart + 5000000 + 499, 2e6, 10000, Step::kInTime, 0},
                                    {kStart + 10000000 + 998, 2e6, 10000, Step::kInTime, 0}}},
    {"late by two samples and rounding", {{kStart, 2e6, 10000, Step::kStart, 0},
                                          {kStart + 5000000 + 1002, 2e6, 10000, Step::kInTime, 0}}},
    {"late by three samples", {{kStart, 2e6, 10000, Step::kStart, 0},
                               {kStart + 5000000 + 1500, 2e6, 10000, Step::kGap, 3}}},
    {"early by less than a sample", {{kStart, 2e6, 10000, Step::kStart, 0},
                                     {kStart + 5000000 - 400, 2e6, 10000, Step::kInTime, 0}}},
    {"backwards", {{kStart, 2e6, 10000, Step::kStart, 0}, {kStart - kSecond, 2e6, 10000, Step::kClockJump, 0},
                   {kStart - kSecond + 5000000, 2e6, 10000, Step::kInTime, 0}}},
    {"across a rate change", {{kStart, 2e6, 10000, Step::kStart, 0}, {kStart + kSecond, 1e6, 10000, Step::kStart, 0},
                              {kStart + kSecond + 10000000, 1e6, 10000, Step::kInTime, 0},
                              {kStart + kSecond + 30000000, 1e6, 10000, Step::kGap, 10000}}},
    {"huge jump", {{kStart, 2e6, 10000, Step::kStart, 0}, {kStart + 7200 * kSecond, 2e6, 10000, Step::kClockJump, 0},
                   {kStart + 7200 * kSecond + 5000000, 2e6, 10000, Step::kInTime, 0}}},
    {"a stall of two seconds", {{kStart, 2e6, 10000, Step::kStart, 0},
                                {kStart + 5000000 + 2 * kSecond, 2e6, 10000, Step::kGap, 4000000}}},
    // Rates and counts no server should state: no overflow, and no gap beyond the largest.
    {"rate 1e300 a microsecond late", {{kStart, 1e300, 10000, Step::kStart, 0},
                                       {kStart + 1000, 1e300, 10000, Step::kClockJump, 0}}},
    {"a 9.2e18 frame gap within the hour", {{kStart, 2.56e15, 10000, Step::kStart, 0},
                                            {kStart + 3599 * kSecond, 2.56e15, 10000, Step::kClockJump, 0}}},
    {"rate 1e-300", {{kStart, 1e-300, 10000, Step::kStart, 0}, {kStart + kSecond, 1e-300, 10000, Step::kClockJump, 0}}},
    {"infinite rate", {{kStart, kInfinity, 10000, Step::kStart, 0}, {kStart, kInfinity, 10000, Step::kInTime, 0},
                       {kStart + 1000, kInfinity, 1, Step::kClockJump, 0}}},
    {"not a rate", {{kStart, kNotANumber, 10, Step::kStart, 0}, {kStart, kNotANumber, 10, Step::kStart, 0}}},
    {"a packet of 9.2e18 frames", {{kStart, 2e6, 9200000000000000000ULL, Step::kStart, 0},
                                   {kStart + 5000000, 2e6, 10000, Step::kClockJump, 0}}},
    {"across the end of the clock", {{INT64_MAX, 2e6, 10000, Step::kStart, 0},
                                     {INT64_MIN + 4999999, 2e6, 10000, Step::kInTime, 0}}},
    {"a fraction of a nanosecond each", {{kStart, 3e6, 1000, Step::kStart, 0}, {kStart + 333333, 3e6, 1000, Step::kInTime, 0},
                                         {kStart + 666666, 3e6, 1000, Step::kInTime, 0},
                                         {kStart + 1000000, 3e6, 1000, Step::kInTime, 0}}},
};

class TimelineTable : public ::testing::TestWithParam<TimelineCase> {};

// Each case's packets go in order into one timeline. At 2 MS/s, 1002 ns late, about two sample
// periods, is still in time, while 1500 ns late is a gap of 3 frames; a stall of 2 s is 2 * 2e6 =
// 4,000,000 frames. Going backwards or jumping 7200 s gives kClockJump, and the packet after it is
// measured from the new time. After a rate change to 1e6, a packet 30 ms after the new start is 10
// ms late, 10000 frames.
TEST_P(TimelineTable, StepsAndLostFrames) {
    StreamTimeline timeline;
    const auto& packets = GetParam().packets;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        const StreamTimeline::Result r = timeline.packet(p.timestampNs, p.rate, p.frames);
        EXPECT_EQ(static_cast<int>(r.step), static_cast<int>(p.step)) << "packet " << i;
        EXPECT_EQ(r.frames, p.lost) << "packet " << i;
    }
}

// gtest names allow only letters, digits and underscores, so every other character of a case name
// becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, TimelineTable, ::testing::ValuesIn(kTimelineCases),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Timeline, AFormatAtTheSameRateKeepsTheExpectationAnotherRateForgetsIt) {
    StreamTimeline timeline;
    timeline.packet(kStart, 2e6, 10000);
    timeline.expectRate(2e6);
    // After a format at the same rate the next packet is still due at kStart + 5 ms; arriving at
    // +15 ms is 10 ms late, 20000 frames at 2e6.
    EXPECT_EQ(timeline.packet(kStart + 15000000, 2e6, 10000).frames, 20000u);
    timeline.expectRate(1e6);
    timeline.expectRate(2e6);
    // A format at another rate drops the expectation, and switching back does not restore it, so
    // the next packet starts a new timeline.
    EXPECT_EQ(static_cast<int>(timeline.packet(kStart + kSecond, 2e6, 10000).step), static_cast<int>(Step::kStart));
}

// localNs is a steady local clock and serverNs the packet's timestamp; serverClockJumped asks for
// a restart before the observation.
struct Observation {
    int64_t localNs;
    int64_t serverNs;
    bool serverClockJumped;
    double lag;
};

struct LagCase {
    std::string name;
    std::vector<Observation> observations;
};

constexpr int64_t kMs = 1000000;
constexpr int64_t kLocal = 5000 * kSecond;  // steady clocks count from anywhere

const std::vector<LagCase> kLagCases = {
    {"steady", {{kLocal, kStart, false, 0}, {kLocal + 100 * kMs, kStart + 100 * kMs, false, 0},
                {kLocal + 200 * kMs, kStart + 200 * kMs, false, 0}}},
    {"network jitter shows as milliseconds", {{kLocal + 3 * kMs, kStart, false, 0},
                                             {kLocal + 101 * kMs, kStart + 100 * kMs, false, 0},
                                             {kLocal + 203 * kMs, kStart + 200 * kMs, false, 0.002}}},
    {"growing", {{kLocal, kStart, false, 0}, {kLocal + 2 * kSecond, kStart + kSecond, false, 1.0},
                 {kLocal + 4 * kSecond, kStart + 2 * kSecond, false, 2.0},
                 {kLocal + 44 * kSecond, kStart + 4 * kSecond, false, 40.0}}},
    {"the server's clock jumps back", {{kLocal, kStart, false, 0}, {kLocal + kSecond, kStart - 3600 * kSecond, true, 0},
                                       {kLocal + 2 * kSecond, kStart - 3599 * kSecond, false, 0},
                                       {kLocal + 4 * kSecond, kStart - 3598 * kSecond, false, 1.0}}},
    {"the server's clock jumps ahead", {{kLocal, kStart, false, 0}, {kLocal + kSecond, kStart + 7200 * kSecond, true, 0},
                                        {kLocal + 3 * kSecond, kStart + 7201 * kSecond, false, 1.0}}},
};

class LagTable : public ::testing::TestWithParam<LagCase> {};

// The expected values are the local-minus-server offset less the smallest offset seen since the
// last restart. In the jitter case the offsets are 3, 1 and 3 ms, giving 0, 0 and 0.002; in the
// growing case the last offset is 44 - 4 = 40 s.
TEST_P(LagTable, LagBehindTheServer) {
    LagMeter meter;
    const auto& observations = GetParam().observations;
    for (size_t i = 0; i < observations.size(); ++i) {
        const Observation& o = observations[i];
        // The restart keeps a jumped server clock from being measured against the old baseline.
        if (o.serverClockJumped) meter.restart();
        // The baseline may have crept up since the first observation.
        const double since = static_cast<double>(o.localNs - observations[0].localNs) * 1e-9;
        // The tolerance grows by kCreep for each second since the first observation, plus 1e-6 for
        // rounding.
        EXPECT_NEAR(meter.observe(o.localNs, o.serverNs), o.lag, LagMeter::kCreep * since + 1e-6) << "observation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LagTable, ::testing::ValuesIn(kLagCases), [](const auto& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(Lag, AClockThatDriftsBuildsNoLagThatLasts) {
    // The local clock gains 50 µs a second on the server's for a day.
    LagMeter meter;
    double worst = 0;
    for (int64_t s = 0; s <= 86400; s += 10) {
        // s * 50000 ns is 50 µs for each second, so over the day the offset grows by 86400 * 50 µs
        // = 4.32 s; the worst lag must still stay under 1 ms.
        const int64_t local = kLocal + s * kSecond + s * 50000;
        worst = std::max(worst, meter.observe(local, kStart + s * kSecond));
    }
    EXPECT_LT(worst, 0.001) << "a drift of 50 ppm built up a lag";
}

TEST(Lag, ARealLagStaysVisibleForMinutes) {
    LagMeter meter;
    meter.observe(kLocal, kStart);
    double lag = 0;
    // 44 s behind, then held there for ten minutes.
    for (int64_t s = 0; s <= 600; ++s) lag = meter.observe(kLocal + (s + 44) * kSecond, kStart + s * kSecond);
    EXPECT_GT(lag, 43.9);
}

}  // namespace
}  // namespace quorvan_net
