// The ring between the Client's sink and readStream: order across the wrap, each break told
// once at its place, the oldest frames dropped (and told) when the reader falls behind.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace quorvan_soapy
