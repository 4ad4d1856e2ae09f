#pragma once

// The bounded queue between the session thread (producer) and the stream thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "stream_item.h"

namespace quorvan_net {

constexpr size_t kStreamQueueLimitBytes = 64u << 20;
// Formats carry no packet bytes, so their number is bounded instead: a server announcing
// formats without end would otherwise grow the queue while the stream thread is held up.
constexpr size_t kMostQueuedFormats = 64;

// A waiting stream thread is woken once per batch, not per packet: when this many packets or
// bytes are queued, when the hold has passed since the first, at a format, a drop or a flush.
struct BatchHandOver {
    size_t items = 8;
    size_t bytes = 256u << 10;
    std::chrono::steady_clock::duration hold = std::chrono::milliseconds(4);
};
// Spare packet buffers kept for reuse, and the largest one worth keeping.
constexpr size_t kSpareBuffers = 16;
constexpr size_t kSpareBufferLimitBytes = 4u << 20;

class StreamQueue {
public:
    // onOverflow(n) runs under the queue lock with the number of packets dropped
    // (the queued ones plus the one refused).
    StreamQueue(std::atomic<uint8_t>& freshFlag, std::function<void(uint64_t)> onOverflow,
                size_t limitBytes = kStreamQueueLimitBytes, BatchHandOver batch = {});

    // Appends, or on overflow drops every queued packet (formats stay), refuses this one
    // and raises the fresh flag. A format beyond kMostQueuedFormats also drops every queued
    // packet, and the formats it makes pointless: only the newest of each kind stays.
    void push(StreamItem item);
    void clear();
    // Hands what is queued over at once (the producer has nothing more for now).
    void flush();
    // Waits for an item (a packet to a waiting pop: for its batch, at most the hold); false
    // when stopFlag is set (checked before and after every wait).
    bool pop(StreamItem& item, const std::atomic<uint8_t>& stopFlag);
    // The same; afterGap tells that packets were dropped (overflow or clear) just before
    // this item, so the packets that follow cannot continue the ones decoded before.
    bool pop(StreamItem& item, const std::atomic<uint8_t>& stopFlag, bool& afterGap);
    // Wakes every waiter (after the stop flag was set).
    void wakeAll();

    size_t queuedBytes() const;
    size_t size() const;
    // Threads waiting in pop, and whether one waits for the rest of a batch already queued.
    size_t waiting() const;
    bool holdingBatch() const;

    // The stream thread hands back the buffers it has decoded and the session thread receives
    // into them, so that the steady state allocates nothing per packet.
    std::vector<uint8_t> spareBuffer();
    void recycle(std::vector<uint8_t>&& bytes);

private:
    // Under the lock: marks the queued items due and wakes a waiting pop; the first item of a
    // batch also wakes it, so that it can wait for the end of the hold.
    void announce(bool due, bool firstItem);
    // Under the lock: drops every queued packet (and, when asked, every format but the newest
    // of each kind); the number of packets dropped.
    uint64_t dropPacketsLocked(bool keepNewestFormatsOnly);
    // Under the lock: packets were lost before the next item; the stream must start afresh.
    void markDropLocked();

    std::atomic<uint8_t>& freshFlag_;
    std::function<void(uint64_t)> onOverflow_;
    const size_t limitBytes_;
    const BatchHandOver batch_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<StreamItem> items_;
    std::vector<std::vector<uint8_t>> spares_;
    size_t queuedBytes_ = 0;
    size_t queuedFormats_ = 0;
    size_t waiters_ = 0;
    bool holding_ = false;
    bool handOver_ = false;  // the queued items are due: pop takes them without waiting
    std::chrono::steady_clock::time_point holdUntil_;
    // Items are numbered in pop order; gapAt_ is the number of the first item after the
    // latest drop. Only formats stay queued at a drop, so the latest gap is the one that counts.
    uint64_t popped_ = 0;
    uint64_t gapAt_ = std::numeric_limits<uint64_t>::max();
};

}  // namespace quorvan_net
