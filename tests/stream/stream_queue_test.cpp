/*
 * Exercises StreamQueue, a queue of format and packet items that is bounded by packet bytes, and
 * runStreamThread, which pops from it into a StreamPipeline. When a push would pass the byte
 * limit, the queue drops every queued packet and the new one, keeps the formats in order, raises
 * fresh, hands the number of dropped packets to the overflow callback, and marks the next item
 * queued as coming after a gap. pop blocks until an item arrives or stop is set and wakeAll is
 * called; with a BatchHandOver, packets reach a waiting pop in batches. The thread tests pass each
 * item to a tap before the pipeline decodes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/deadline.h"
#include "common/poll_until.h"
#include "stream/stream_encoder.h"
#include "stream/stream_pipeline.h"
#include "stream/stream_queue.h"
#include "stream/stream_thread.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = StreamItem::Kind;

// Only bounds a wait that a broken queue would make endless; passing never depends on it.
constexpr auto kHangLimit = std::chrono::seconds(60);

// A format has no bytes, so seen() tags it by its rate.
StreamItem format(Kind kind, double rate) {
    StreamItem item;
    item.kind = kind;
    item.rate = rate;
    return item;
}

// The bytes are only a fill value and no valid header; these items matter only for their size.
StreamItem packet(Kind kind, size_t bytes, uint8_t fill = 0) {
    StreamItem item;
    item.kind = kind;
    item.bytes.assign(bytes, fill);
    return item;
}

// What came out, in order: kind and either the rate (formats) or the size (packets).
struct Seen {
    Kind kind;
    double tag;
    bool operator==(const Seen& o) const { return kind == o.kind && tag == o.tag; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << static_cast<int>(s.kind) << ", " << s.tag << "}";
}

// Any item with no bytes is shown by its rate, so a packet of zero bytes would look like a format.
Seen seen(const StreamItem& item) {
    return {item.kind, item.bytes.empty() ? item.rate : static_cast<double>(item.bytes.size())};
}

class StreamQueueTest : public ::testing::Test {
protected:
    // The limit counts packet bytes only: in the first test a 30- and a 20-byte packet queued with
    // two formats give 50.
    static constexpr size_t kLimit = 100;

    // The limit is a parameter so StreamThreadTest can pass a larger one; the callback records
    // each overflow's dropped count.
    explicit StreamQueueTest(size_t limit = kLimit)
        : queue{fresh, [this](uint64_t n) { overflows.push_back(n); }, limit} {}

    // Pops exactly size() items, so a pop never has to wait on an empty queue; stop stays 0
    // throughout.
    std::vector<Seen> drain() {
        std::vector<Seen> out;
        const size_t n = queue.size();
        for (size_t i = 0; i < n; ++i) {
            StreamItem item;
            EXPECT_TRUE(queue.pop(item, stop));
            out.push_back(seen(item));
        }
        return out;
    }

    std::atomic<uint8_t> fresh{0}, stop{0};
    std::vector<uint64_t> overflows;
    // Declared after fresh and overflows, which its constructor binds to.
    StreamQueue queue;
};

TEST_F(StreamQueueTest, PopsInPushOrderAndCountsTheBytes) {
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(packet(Kind::kFullBandPacket, 30));
    queue.push(format(Kind::kChannelFormat, 2000));
    queue.push(packet(Kind::kChannelPacket, 20));
    EXPECT_EQ(queue.queuedBytes(), 50u);

    StreamItem item;
    ASSERT_TRUE(queue.pop(item, stop));
    ASSERT_TRUE(queue.pop(item, stop));
    // The first two pops take the format and the 30-byte packet, leaving 50 - 30 = 20 bytes.
    EXPECT_EQ(queue.queuedBytes(), 20u);
    EXPECT_EQ(drain(), (std::vector<Seen>{{Kind::kChannelFormat, 2000}, {Kind::kChannelPacket, 20}}));
    EXPECT_EQ(queue.queuedBytes(), 0u);
    EXPECT_EQ(fresh.load(), 0);
    EXPECT_TRUE(overflows.empty());
}

// 60 + 40 is exactly 100, so a queue may sit at the limit; only going past it overflows.
TEST_F(StreamQueueTest, APacketThatReachesTheLimitExactlyIsQueued) {
    queue.push(packet(Kind::kFullBandPacket, 60));
    queue.push(packet(Kind::kChannelPacket, 40));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.queuedBytes(), kLimit);
    EXPECT_TRUE(overflows.empty());
    EXPECT_EQ(fresh.load(), 0);
}

// 40 + 41 = 81 bytes are queued, and the 20-byte packet would make 101, so both queued packets and
// the new one are dropped.
TEST_F(StreamQueueTest, OverflowDropsEveryPacketAndTheNewOneButKeepsTheFormatsInOrder) {
    queue.push(format(Kind::kFullBandFormat, 1));
    queue.push(packet(Kind::kFullBandPacket, 40));
    queue.push(format(Kind::kChannelFormat, 2));
    queue.push(packet(Kind::kChannelPacket, 41));
    queue.push(format(Kind::kFullBandFormat, 3));
    queue.push(packet(Kind::kFullBandPacket, 20));

    // Three: the two queued packets plus the refused one.
    EXPECT_EQ(overflows, (std::vector<uint64_t>{3}));
    EXPECT_EQ(fresh.load(), 1);
    EXPECT_EQ(queue.queuedBytes(), 0u);
    EXPECT_EQ(drain(), (std::vector<Seen>{{Kind::kFullBandFormat, 1}, {Kind::kChannelFormat, 2},
                                          {Kind::kFullBandFormat, 3}}));
}

// 90 + 20 = 110 drops both; afterwards the format and a 90-byte packet fit again without a second
// overflow.
TEST_F(StreamQueueTest, AfterAnOverflowTheQueueAcceptsPacketsAgain) {
    queue.push(packet(Kind::kFullBandPacket, 90));
    queue.push(packet(Kind::kFullBandPacket, 20));
    ASSERT_EQ(overflows, (std::vector<uint64_t>{2}));
    queue.push(format(Kind::kFullBandFormat, 5));
    queue.push(packet(Kind::kFullBandPacket, 90));
    EXPECT_EQ(overflows.size(), 1u);
    EXPECT_EQ(queue.queuedBytes(), 90u);
    EXPECT_EQ(drain(), (std::vector<Seen>{{Kind::kFullBandFormat, 5}, {Kind::kFullBandPacket, 90}}));
}

// 101 bytes can never fit, so even an empty queue refuses it and counts one dropped packet.
TEST_F(StreamQueueTest, APacketLargerThanTheLimitIsRefusedOnAnEmptyQueue) {
    queue.push(packet(Kind::kChannelPacket, kLimit + 1));
    EXPECT_EQ(overflows, (std::vector<uint64_t>{1}));
    EXPECT_EQ(fresh.load(), 1);
    EXPECT_EQ(queue.size(), 0u);
}

// The queue is already at 100 bytes, but formats do not count against it and are queued anyway.
TEST_F(StreamQueueTest, FormatsAreQueuedOnAFullQueue) {
    queue.push(packet(Kind::kFullBandPacket, kLimit));
    queue.push(format(Kind::kChannelFormat, 9));
    EXPECT_TRUE(overflows.empty());
    EXPECT_EQ(queue.size(), 2u);
}

// Formats hold no packet bytes: their number is what bounds them.
TEST_F(StreamQueueTest, EndlessFormatsKeepOnlyTheNewestOfEachKind) {
    // The size bound of kMostQueuedFormats + 2 leaves room for this channel format and, until it
    // is dropped, the packet.
    queue.push(format(Kind::kChannelFormat, 7));
    queue.push(packet(Kind::kFullBandPacket, 10));
    for (size_t i = 0; i < 10 * kMostQueuedFormats; ++i) {
        queue.push(format(Kind::kFullBandFormat, double(i)));
        ASSERT_LE(queue.size(), kMostQueuedFormats + 2) << "after " << i;
    }
    // Only the first format overflow had a packet to drop; later ones drop formats only and do not
    // call the callback again.
    EXPECT_EQ(overflows, (std::vector<uint64_t>{1})) << "the one packet, once";
    EXPECT_EQ(fresh.load(), 1);
    const std::vector<Seen> out = drain();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), (Seen{Kind::kChannelFormat, 7})) << "the other kind's newest format stays";
    EXPECT_EQ(out.back(), (Seen{Kind::kFullBandFormat, double(10 * kMostQueuedFormats - 1)}));
}

// After clear the byte count is back to 0, so a packet of the whole limit fits.
TEST_F(StreamQueueTest, ClearRemovesEveryItem) {
    queue.push(format(Kind::kFullBandFormat, 1));
    queue.push(packet(Kind::kFullBandPacket, 50));
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.queuedBytes(), 0u);
    queue.push(packet(Kind::kFullBandPacket, kLimit));
    EXPECT_TRUE(overflows.empty());
}

// Each step drains the queue before the next, so its marks cover only the items the step queued;
// the queue persists across steps.
TEST_F(StreamQueueTest, TheFirstItemAfterADropIsMarked) {
    struct Step {
        const char* what;
        std::function<void(StreamQueue&)> act;
        std::vector<bool> afterGap;  // of every item queued after the step, in pop order
    };
    // Overflow step: the second 60-byte packet makes 120, dropping both, so only the later 10-byte
    // packet is marked and neither format is. Two-overflow step: the format queued after the first
    // refusal is unmarked because the second refusal moves the mark to the 10-byte packet. Clear
    // counts as a drop.
    const Step steps[] = {
        {"no drop", [](StreamQueue& q) { q.push(packet(Kind::kFullBandPacket, 10)); }, {false}},
        {"overflow keeps formats before the gap",
         [](StreamQueue& q) {
             q.push(format(Kind::kFullBandFormat, 1));
             q.push(packet(Kind::kFullBandPacket, 60));
             q.push(packet(Kind::kFullBandPacket, 60));
             q.push(packet(Kind::kChannelPacket, 10));
             q.push(format(Kind::kFullBandFormat, 2));
         },
         {false, true, false}},
        {"the latest of two overflows",
         [](StreamQueue& q) {
             q.push(packet(Kind::kFullBandPacket, 101));
             q.push(format(Kind::kChannelFormat, 1));
             q.push(packet(Kind::kChannelPacket, 101));
             q.push(packet(Kind::kChannelPacket, 10));
         },
         {false, true}},
        {"clear",
         [](StreamQueue& q) {
             q.push(packet(Kind::kFullBandPacket, 10));
             q.clear();
             q.push(packet(Kind::kFullBandPacket, 10));
             q.push(packet(Kind::kFullBandPacket, 10));
         },
         {true, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(queue);
        std::vector<bool> marks;
        StreamItem item;
        bool afterGap = false;
        while (queue.size() > 0 && queue.pop(item, stop, afterGap)) marks.push_back(afterGap);
        EXPECT_EQ(marks, step.afterGap);
    }
}

TEST_F(StreamQueueTest, PopReturnsFalseOnceStopIsSetEvenWithItemsLeft) {
    queue.push(format(Kind::kFullBandFormat, 1));
    stop.store(1);
    StreamItem item;
    // stop wins over queued items: pop returns false and the format stays.
    EXPECT_FALSE(queue.pop(item, stop));
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(StreamQueueTest, APushWakesAWaitingPop) {
    // Runs on another thread and blocks in pop until the push below.
    auto popped = std::async(std::launch::async, [this] {
        StreamItem item;
        return queue.pop(item, stop) ? seen(item) : Seen{Kind::kFullBandFormat, -1};
    });
    queue.push(packet(Kind::kChannelPacket, 3));
    ASSERT_EQ(popped.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_EQ(popped.get(), (Seen{Kind::kChannelPacket, 3}));
}

TEST_F(StreamQueueTest, StopAndWakeAllReleaseEveryWaitingPop) {
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(std::async(std::launch::async, [this] {
            StreamItem item;
            return queue.pop(item, stop);
        }));
    }
    // Setting stop alone is not enough; wakeAll wakes the blocked pops so they can see it.
    stop.store(1);
    queue.wakeAll();
    for (auto& w : waiters) {
        const bool released = w.wait_for(kHangLimit) == std::future_status::ready;
        if (!released) {
            // Wakes the stuck waiters one by one, so the futures' destructors can return.
            for (size_t i = 0; i < waiters.size(); ++i) queue.push(format(Kind::kFullBandFormat, 1));
        }
        ASSERT_TRUE(released);
        EXPECT_FALSE(w.get());
    }
}

// A waiting pop is handed packets in batches; the hold here is too long to end within a
// test, so each hand-over below comes from its trigger alone.
class BatchHandOverTest : public ::testing::Test {
protected:
    // A batch is 4 packets or 1000 bytes; the one-hour hold means neither case can end by timeout.
    static constexpr size_t kItems = 4, kBytes = 1000;

    // Pops `count` items (or until stopped) on another thread.
    void startTaking(size_t count) {
        // Stops early only if pop returns false, so a stopped taker returns what it took so far.
        taker = std::async(std::launch::async, [this, count] {
            std::vector<Seen> out;
            StreamItem item;
            while (out.size() < count && queue.pop(item, stop)) out.push_back(seen(item));
            return out;
        });
    }

    // The pop waits for the rest of the batch and has taken nothing of what is queued.
    void expectHeld(size_t queued) {
        // holdingBatch must turn true before the size check, or the check could run before the pop
        // has held the packets.
        EXPECT_TRUE(test_common::pollUntil([&] { return queue.holdingBatch(); }, test_common::deadlineIn(kHangLimit)));
        EXPECT_EQ(queue.size(), queued);
    }

    // On a timeout it sets stop and wakes the taker, so get() cannot block forever.
    std::vector<Seen> taken() {
        if (taker.wait_for(kHangLimit) != std::future_status::ready) {
            stop.store(1);
            queue.wakeAll();
            ADD_FAILURE() << "the batch was never handed over";
        }
        return taker.get();
    }

    std::atomic<uint8_t> fresh{0}, stop{0};
    // A 1 << 20 byte limit is far above what these tests push, so nothing overflows; no overflow
    // callback is given.
    StreamQueue queue{fresh, nullptr, 1 << 20, BatchHandOver{kItems, kBytes, std::chrono::hours(1)}};
    std::future<std::vector<Seen>> taker;
};

TEST_F(BatchHandOverTest, HeldPacketsAreHandedOverByEachTrigger) {
    struct Case {
        const char* trigger;
        std::function<void(StreamQueue&)> act;
        std::vector<Seen> added;  // taken after the two held packets
    };
    // With two 10-byte packets held, two more make the count of 4, a 1000-byte packet reaches the
    // byte size, and a format or a flush hands over what is held.
    const Case cases[] = {
        {"the batch's packet count",
         [](StreamQueue& q) {
             q.push(packet(Kind::kFullBandPacket, 11));
             q.push(packet(Kind::kFullBandPacket, 12));
         },
         {{Kind::kFullBandPacket, 11}, {Kind::kFullBandPacket, 12}}},
        {"the batch's bytes", [](StreamQueue& q) { q.push(packet(Kind::kChannelPacket, kBytes)); },
         {{Kind::kChannelPacket, kBytes}}},
        {"a format", [](StreamQueue& q) { q.push(format(Kind::kChannelFormat, 5)); }, {{Kind::kChannelFormat, 5}}},
        {"a flush", [](StreamQueue& q) { q.flush(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // The two held packets always come first, ahead of whatever the trigger added.
        std::vector<Seen> expected = {{Kind::kFullBandPacket, 10}, {Kind::kChannelPacket, 10}};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        startTaking(expected.size());
        // The pop must already be waiting when the packets arrive; packets queued with no pop
        // waiting are taken at once, as a later test shows.
        ASSERT_TRUE(test_common::pollUntil([&] { return queue.waiting() == 1; }, test_common::deadlineIn(kHangLimit)));
        queue.push(packet(Kind::kFullBandPacket, 10));
        queue.push(packet(Kind::kChannelPacket, 10));
        expectHeld(2);
        c.act(queue);
        EXPECT_EQ(taken(), expected);
    }
}

TEST_F(BatchHandOverTest, StopReleasesAPopWaitingOnAHeldPacket) {
    startTaking(1);
    ASSERT_TRUE(test_common::pollUntil([&] { return queue.waiting() == 1; }, test_common::deadlineIn(kHangLimit)));
    queue.push(packet(Kind::kFullBandPacket, 10));
    expectHeld(1);
    stop.store(1);
    queue.wakeAll();
    EXPECT_TRUE(taken().empty());
    // The held packet was never handed over and stays queued.
    EXPECT_EQ(queue.size(), 1u);
}

// A pop that was busy decoding when packets came takes them without waiting for a batch.
TEST_F(BatchHandOverTest, PacketsQueuedWhileNoPopWaitsAreTakenAtOnce) {
    queue.push(packet(Kind::kFullBandPacket, 10));
    queue.push(packet(Kind::kChannelPacket, 11));
    startTaking(2);
    EXPECT_EQ(taken(), (std::vector<Seen>{{Kind::kFullBandPacket, 10}, {Kind::kChannelPacket, 11}}));
}

// With the usual hold, a lone packet reaches a waiting pop with no further push or flush.
TEST_F(StreamQueueTest, ALonePacketIsNeverStranded) {
    std::atomic<uint8_t> localStop{0};
    // Built with the default limit and hand-over, the hold a real stream uses.
    StreamQueue held{fresh, nullptr};
    auto popped = std::async(std::launch::async, [&] {
        StreamItem item;
        return held.pop(item, localStop) ? seen(item) : Seen{Kind::kFullBandFormat, -1};
    });
    ASSERT_TRUE(test_common::pollUntil([&] { return held.waiting() == 1; }, test_common::deadlineIn(kHangLimit)));
    held.push(packet(Kind::kChannelPacket, 3));
    // On failure, localStop and wakeAll free the async pop so the future's destructor does not
    // block.
    if (popped.wait_for(kHangLimit) != std::future_status::ready) {
        localStop.store(1);
        held.wakeAll();
        FAIL() << "the packet was never handed over";
    }
    EXPECT_EQ(popped.get(), (Seen{Kind::kChannelPacket, 3}));
}

// runStreamThread over a real pipeline; the tap records every item and may stop the thread.
class StreamThreadTest : public StreamQueueTest {
protected:
    static constexpr size_t kThreadLimit = 1 << 20;

    // The pipeline gets no reports; its sample sink only counts frames.
    StreamThreadTest() : StreamQueueTest(kThreadLimit), pipeline([this](const float*, int frames) { onSamples(frames); }, fresh, stop) {}

    // Runs on the consumer thread in the last test, hence the mutex and the notify for the waiting
    // test thread.
    void onSamples(int frames) {
        std::lock_guard<std::mutex> lock(mutex);
        framesDelivered += static_cast<size_t>(frames);
        delivered.notify_all();
    }

    // The next packet of one continuous full-band stream.
    StreamItem encoded(size_t values) {
        PacketOptions o;
        o.sampleRate = 1000;
        StreamItem item;
        item.kind = Kind::kFullBandPacket;
        item.bytes = encoder.encode(std::vector<int16_t>(values, 100), o);
        return item;
    }

    // Runs on this thread; the tap records each item and stops the loop at the `count`th,
    // whose samples then go undelivered.
    void runUntilSeen(size_t count) {
        runStreamThread(queue, pipeline, stop, [&](const StreamItem& item) {
            tapped.push_back(seen(item));
            freshBeforeItem.push_back(fresh.exchange(0));
            // Setting stop in the tap ends the loop before this item is decoded.
            if (tapped.size() == count) stop.store(1);
        });
    }

    // Runs on this thread until every item queued so far has been handled.
    void runAll() {
        // The end mark is pushed after everything else, so every earlier item is tapped and
        // handled first; the tap returns at the mark without recording it.
        queue.push(format(Kind::kChannelFormat, kEndMark));
        runStreamThread(queue, pipeline, stop, [&](const StreamItem& item) {
            if (item.rate == kEndMark) {
                stop.store(1);
                return;
            }
            tapped.push_back(seen(item));
            freshBeforeItem.push_back(fresh.exchange(0));
        });
    }

    static constexpr double kEndMark = -1;
    std::mutex mutex;
    std::condition_variable delivered;
    size_t framesDelivered = 0;
    std::vector<Seen> tapped;
    std::vector<uint8_t> freshBeforeItem;
    StreamEncoder encoder{0};
    StreamPipeline pipeline;
};

TEST_F(StreamThreadTest, TheTapSeesEveryItemInOrderBeforeItIsDecoded) {
    StreamItem first = encoded(8), second = encoded(6);
    const std::vector<Seen> expected = {{Kind::kFullBandFormat, 1000}, seen(first),
                                        {Kind::kChannelFormat, 250}, seen(second)};
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(std::move(first));
    queue.push(format(Kind::kChannelFormat, 250));
    queue.push(std::move(second));
    // 8 and 6 values give 4 + 3 = 7 frames; the channel format queued between them does not stop
    // the second full-band packet from decoding.
    runAll();
    EXPECT_EQ(tapped, expected);
    EXPECT_EQ(framesDelivered, 7u);
}

TEST_F(StreamThreadTest, ItemsLeftWhenStoppingAreNotProcessed) {
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(encoded(8));
    queue.push(encoded(8));
    stop.store(1);
    // stop is already set, so the loop returns at once and all three items stay queued.
    runUntilSeen(99);
    EXPECT_TRUE(tapped.empty());
    EXPECT_EQ(queue.size(), 3u);

    stop.store(0);
    // The format and the first packet are tapped; the tap sets stop at the second, so that packet
    // is left undecoded and the last one stays queued.
    runUntilSeen(2);
    EXPECT_EQ(tapped.size(), 2u);
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(StreamThreadTest, AFailedPacketRaisesTheFreshFlagOnce) {
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(packet(Kind::kFullBandPacket, 5, 0xEE));  // not a packet header
    queue.push(encoded(8));
    queue.push(encoded(8));
    runAll();
    // The tap clears the flag before each item, so it holds what the item before raised.
    EXPECT_EQ(freshBeforeItem, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(fresh.load(), 0);
    // The encoded packets after the failure are not decoded either, so no frames arrive.
    EXPECT_EQ(framesDelivered, 0u);
}

TEST_F(StreamThreadTest, PacketsAfterAnOverflowWaitForTheNextFormat) {
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(encoded(8));
    runAll();
    ASSERT_EQ(framesDelivered, 4u);

    // Advancing the encoder without queuing the packet breaks the stream's continuity, as a lost
    // packet would.
    encoded(8);                                                  // lost on the way
    queue.push(packet(Kind::kFullBandPacket, kThreadLimit + 1));  // overflows: refused
    ASSERT_EQ(overflows, (std::vector<uint64_t>{1}));
    queue.push(encoded(8));  // decodable, but not from the state the first packet left
    // The previous runAll left stop set, so it must be cleared before running again.
    stop.store(0);
    runAll();
    EXPECT_EQ(framesDelivered, 4u) << "a packet after the gap was decoded";
    EXPECT_FALSE(pipeline.fullBandAccepting());

    // A new encoder and a format start a stream the pipeline accepts again: 4 more frames, 8 in
    // all.
    encoder = StreamEncoder(0);
    queue.push(format(Kind::kFullBandFormat, 1000));
    queue.push(encoded(8));
    stop.store(0);
    runAll();
    EXPECT_EQ(framesDelivered, 8u);
}

TEST_F(StreamThreadTest, DecodesWhatAnotherThreadPushesUntilStopped) {
    constexpr size_t kPackets = 200, kValues = 64;
    // The consumer pops on its own thread while this thread pushes, so pushes and pops interleave.
    std::thread consumer([this] { runStreamThread(queue, pipeline, stop); });
    queue.push(format(Kind::kFullBandFormat, 1000));
    for (size_t i = 0; i < kPackets; ++i) queue.push(encoded(kValues));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // 200 packets of 64 values give 200 * 32 = 6400 frames; the predicate is checked under the
        // mutex onSamples takes.
        EXPECT_TRUE(delivered.wait_for(lock, kHangLimit, [&] { return framesDelivered == kPackets * kValues / 2; }));
    }
    // stop followed by wakeAll frees a consumer blocked in pop, so join returns.
    stop.store(1);
    queue.wakeAll();
    consumer.join();
    EXPECT_EQ(fresh.load(), 0);
    EXPECT_TRUE(overflows.empty());
}

}  // namespace
}  // namespace quorvan_net
