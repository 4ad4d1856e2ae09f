// The ring between the Client's sink and readStream: order across the wrap, each break told
// once at its place, the oldest frames dropped (and told) when the reader falls behind, and
// each read's server time from the marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "soapy/sample_ring.h"

namespace quorvan_soapy {
namespace {

using std::chrono::microseconds;

// Frames whose I value is their number, so that order and loss show.
std::vector<float> frames(int first, int count) {
    std::vector<float> iq;
    for (int i = first; i < first + count; ++i) {
        iq.push_back(static_cast<float>(i));
        iq.push_back(-static_cast<float>(i));
    }
    return iq;
}

// What the reader sees until the ring is empty: frame numbers, and -1 for a break.
std::vector<int> drain(SampleRing& ring, size_t chunk) {
    std::vector<int> seen;
    std::vector<float> out(chunk * 2);
    for (;;) {
        const SampleRing::Read r = ring.read(out.data(), chunk, microseconds(0));
        if (r.timedOut) return seen;
        if (r.broken) seen.push_back(-1);
        for (size_t i = 0; i < r.frames; ++i) {
            EXPECT_EQ(out[2 * i + 1], -out[2 * i]) << "I and Q stay paired";
            seen.push_back(static_cast<int>(out[2 * i]));
        }
    }
}

std::vector<int> numbers(int first, int count) {
    std::vector<int> n;
    for (int i = first; i < first + count; ++i) n.push_back(i);
    return n;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Push {
    int first;
    int count;
    bool breakBefore;
};

struct Case {
    const char* name;
    size_t capacity;
    std::vector<Push> pushes;
    size_t chunk;
    std::vector<int> expected;
    uint64_t dropped;
};

TEST(SampleRing, DeliversInOrderAndTellsEachBreakOnceAtItsPlace) {
    const Case cases[] = {
        {"break between pushes", 16, {{0, 4, false}, {4, 4, true}}, 16, join(join(numbers(0, 4), {-1}), numbers(4, 4)), 0},
        {"breaks before the first frame and between", 16, {{0, 2, true}, {2, 2, true}}, 16, join(join(join({-1}, numbers(0, 2)), {-1}), numbers(2, 2)), 0},
        {"a slow reader loses the oldest", 8, {{0, 6, false}, {6, 6, false}}, 8, join({-1}, numbers(4, 8)), 4},
        {"an oversized push keeps its newest", 4, {{0, 2, false}, {2, 10, false}}, 4, join({-1}, numbers(8, 4)), 8},
    };
    for (const Case& c : cases) {
        SampleRing ring(c.capacity);
        for (const Push& p : c.pushes) {
            if (p.breakBefore) ring.markBreak();
            const auto iq = frames(p.first, p.count);
            ring.push(iq.data(), static_cast<size_t>(p.count));
        }
        EXPECT_EQ(drain(ring, c.chunk), c.expected) << c.name;
        EXPECT_EQ(ring.droppedFrames(), c.dropped) << c.name;
    }
}

TEST(SampleRing, WrapsRoundTheEndInOrderAndMarksABreakOnceHoweverOftenAsked) {
    SampleRing ring(8);
    const auto first = frames(0, 5);
    ring.push(first.data(), 5);
    std::vector<float> out(6);
    ASSERT_EQ(ring.read(out.data(), 3, microseconds(0)).frames, 3u);
    ring.markBreak();
    ring.markBreak();
    const auto second = frames(5, 6);
    ring.push(second.data(), 6);
    EXPECT_EQ(drain(ring, 3), join(join(numbers(3, 2), {-1}), numbers(5, 6)));
    EXPECT_EQ(ring.droppedFrames(), 0u);
}

TEST(SampleRing, AnEmptyRingTimesOutAndAClearedOneForgetsFramesAndBreaks) {
    SampleRing ring(8);
    std::vector<float> out(16);
    EXPECT_TRUE(ring.read(out.data(), 8, microseconds(1000)).timedOut);
    const auto iq = frames(0, 4);
    ring.push(iq.data(), 4);
    ring.markBreak();
    ring.clear();
    EXPECT_TRUE(ring.read(out.data(), 8, microseconds(0)).timedOut);
}

TEST(SampleRing, AWaitingReaderWakesWhenFramesArrive) {
    SampleRing ring(8);
    std::vector<float> out(16);
    SampleRing::Read r;
    std::thread reader([&] { r = ring.read(out.data(), 8, std::chrono::seconds(60)); });
    const auto iq = frames(7, 2);
    ring.push(iq.data(), 2);
    reader.join();
    ASSERT_EQ(r.frames, 2u);
    EXPECT_EQ(out[0], 7.0f);
}

// What one read said: its first frame's number (-1: a break) and time (kNoTime: none).
constexpr int64_t kNoTime = -1;
struct Seen {
    int first;
    int64_t ns;
    bool operator==(const Seen& o) const { return first == o.first && ns == o.ns; }
};
std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << "{" << s.first << ", " << s.ns << "}"; }

std::vector<Seen> drainTimes(SampleRing& ring, size_t chunk) {
    std::vector<Seen> seen;
    std::vector<float> out(chunk * 2);
    for (;;) {
        const SampleRing::Read r = ring.read(out.data(), chunk, microseconds(0));
        if (r.timedOut) return seen;
        if (r.broken) seen.push_back({-1, kNoTime});
        if (r.frames > 0) seen.push_back({static_cast<int>(out[0]), r.hasTime ? r.timeNs : kNoTime});
    }
}

using Step = std::function<void(SampleRing&)>;
Step mark(int64_t ns, double rate) {
    return [=](SampleRing& r) { r.markTime(ns, rate); };
}
Step push(int first, int count) {
    return [=](SampleRing& r) {
        const auto iq = frames(first, count);
        r.push(iq.data(), static_cast<size_t>(count));
    };
}
Step breakHere() {
    return [](SampleRing& r) { r.markBreak(); };
}
Step clear() {
    return [](SampleRing& r) { r.clear(); };
}

struct TimeCase {
    const char* name;
    size_t capacity;
    std::vector<Step> steps;
    size_t chunk;
    std::vector<Seen> expected;
    int64_t newest;  // newestTimeNs() after the steps
};

// At 1000 S/s a frame lasts 1 ms; T is the server's time of the first mark.
constexpr int64_t T = 1765700000LL * 1000000000LL;
constexpr int64_t kMs = 1000000;

TEST(SampleRing, EachReadTellsTheServerTimeOfItsFirstFrameFromTheMarks) {
    const TimeCase cases[] = {
        {"contiguous reads", 16, {mark(T, 1000), push(0, 10)}, 4, {{0, T}, {4, T + 4 * kMs}, {8, T + 8 * kMs}}, T + 10 * kMs},
        {"a read spanning two marks takes the first; the next read the second",
         16, {mark(T, 1000), push(0, 6), mark(T + 100 * kMs, 1000), push(6, 6)}, 8,
         {{0, T}, {8, T + 102 * kMs}}, T + 106 * kMs},
        {"a gap's break keeps the times of both sides",
         16, {mark(T, 1000), push(0, 4), breakHere(), mark(T + 50 * kMs, 1000), push(4, 4)}, 16,
         {{0, T}, {-1, kNoTime}, {4, T + 50 * kMs}}, T + 54 * kMs},
        {"frames dropped for a slow reader do not shift the times",
         8, {mark(T, 1000), push(0, 6), mark(T + 6 * kMs, 1000), push(6, 6)}, 8,
         {{-1, kNoTime}, {4, T + 4 * kMs}}, T + 12 * kMs},
        {"an oversized push keeps its newest frames at their times",
         4, {mark(T, 1000), push(0, 10)}, 4, {{-1, kNoTime}, {6, T + 6 * kMs}}, T + 10 * kMs},
        {"a third of a nanosecond is rounded at each frame",
         16, {mark(T, 3), push(0, 3)}, 1, {{0, T}, {1, T + 333333333}, {2, T + 666666667}}, T + 1000000000},
        {"frames before any mark have no time", 16, {push(0, 2), mark(T, 1000), push(2, 2)}, 1,
         {{0, kNoTime}, {1, kNoTime}, {2, T}, {3, T + kMs}}, T + 2 * kMs},
        {"a mark without a rate hides the times after it", 16, {mark(T, 1000), push(0, 2), mark(T + 2 * kMs, 0), push(2, 2)}, 2,
         {{0, T}, {2, kNoTime}}, T + 2 * kMs},
        {"clear forgets the marks but not the newest time", 16, {mark(T, 1000), push(0, 4), clear(), push(0, 2)}, 4,
         {{0, kNoTime}}, T + 4 * kMs},
    };
    for (const TimeCase& c : cases) {
        SampleRing ring(c.capacity);
        for (const Step& step : c.steps) step(ring);
        EXPECT_EQ(ring.newestTimeNs(), c.newest) << c.name;
        EXPECT_EQ(drainTimes(ring, c.chunk), c.expected) << c.name;
    }
}

TEST(SampleRing, ReadsAcrossManyMarksTakeTheirTimeFromTheRightOne) {
    SampleRing ring(64);
    EXPECT_EQ(ring.newestTimeNs(), 0) << "no time before any mark";
    // Packets of four frames, each 10 ms after the last (no break: the marks alone tell).
    constexpr int kPacket = 4;
    constexpr int64_t kStep = 10 * kMs;
    for (int packet = 0; packet < 8; ++packet) {
        ring.markTime(T + packet * kStep, 1000);
        const auto iq = frames(packet * kPacket, kPacket);
        ring.push(iq.data(), kPacket);
        std::vector<float> out(6);
        // Reads of three frames cross every mark: each read's time comes from the right one.
        const SampleRing::Read r = ring.read(out.data(), 3, microseconds(0));
        ASSERT_EQ(r.frames, 3u);
        ASSERT_TRUE(r.hasTime);
        const int first = static_cast<int>(out[0]);
        EXPECT_EQ(r.timeNs, T + first / kPacket * kStep + first % kPacket * kMs) << "frame " << first;
    }
}

TEST(SampleRing, PacketsWhereTheLastMarkPutsThemAddNoMark) {
    // Tiny packets must not grow the marks: only a jump in the server's time adds one. At
    // 6 MS/s the server's own rounding moves a packet's stamp by a nanosecond at most.
    constexpr double kRate = 6e6;
    constexpr int kPacket = 7;
    SampleRing ring(1 << 16);
    auto stamp = [](int packet) { return T + std::llround(packet * kPacket * 1e9 / kRate); };
    int packet = 0;
    for (; packet < 5000; ++packet) {
        ring.markTime(stamp(packet), kRate);
        const auto iq = frames(packet * kPacket, kPacket);
        ring.push(iq.data(), kPacket);
    }
    EXPECT_LE(ring.timeMarks(), 2u) << "contiguous packets";
    ring.markTime(stamp(packet) + 5 * kMs, kRate);  // frames lost on the server's side
    const auto iq = frames(packet * kPacket, kPacket);
    ring.push(iq.data(), kPacket);
    EXPECT_LE(ring.timeMarks(), 3u);
    EXPECT_EQ(ring.newestTimeNs(), stamp(packet + 1) + 5 * kMs);
    // Every read's time still matches the server's stamps within its rounding.
    std::vector<float> out(2 * kPacket);
    for (int p = 0; p <= packet; ++p) {
        const SampleRing::Read r = ring.read(out.data(), kPacket, microseconds(0));
        ASSERT_EQ(r.frames, static_cast<size_t>(kPacket));
        ASSERT_TRUE(r.hasTime);
        const int64_t expected = stamp(p) + (p == packet ? 5 * kMs : 0);
        EXPECT_LE(std::llabs(r.timeNs - expected), 1) << "packet " << p;
    }
}

// A server that breaks its stream at every frame while nobody reads: the ring keeps the
// newest breaks and marks, and the frames before them go as dropped frames do.
TEST(SampleRingMarks, AreBoundedWhileNobodyReads) {
    const struct {
        const char* name;
        bool breaks;
        bool timeMarks;
    } cases[] = {{"breaks", true, false}, {"time marks", false, true}, {"both", true, true}};
    constexpr int kExtra = 10;
    const int pushes = static_cast<int>(SampleRing::kMostMarks) + kExtra;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRing ring(1 << 16);
        for (int i = 0; i < pushes; ++i) {
            if (c.breaks) ring.markBreak();
            // Five frame periods apart at 1 MS/s: every frame starts a discontinuity.
            if (c.timeMarks) ring.markTime(int64_t{5000} * i, 1e6);
            const auto iq = frames(i, 1);
            ring.push(iq.data(), 1);
        }
        EXPECT_LE(ring.timeMarks(), SampleRing::kMostMarks);
        EXPECT_EQ(ring.droppedFrames(), static_cast<uint64_t>(kExtra));
        const std::vector<int> seen = drain(ring, 64);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0], -1) << "the loss is told as a break";
        EXPECT_EQ(seen[1], kExtra) << "the oldest frames went";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), c.breaks ? pushes - kExtra : 1);
        EXPECT_EQ(seen.back(), pushes - 1) << "the newest frame stays";
    }
}

}  // namespace
}  // namespace quorvan_soapy
