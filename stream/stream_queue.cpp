#include "stream_queue.h"

#include <algorithm>
#include <utility>

namespace quorvan_net {

namespace {

bool isPacket(const StreamItem& item) {
    return item.kind == StreamItem::Kind::kFullBandPacket || item.kind == StreamItem::Kind::kChannelPacket;
}

}  // namespace

StreamQueue::StreamQueue(std::atomic<uint8_t>& freshFlag, std::function<void(uint64_t)> onOverflow,
                         size_t limitBytes, BatchHandOver batch)
    : freshFlag_(freshFlag), onOverflow_(std::move(onOverflow)), limitBytes_(limitBytes), batch_(batch) {}

void StreamQueue::push(StreamItem item) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool packet = isPacket(item);
    const size_t total = queuedBytes_ + item.bytes.size();
    if (packet && total > limitBytes_) {
        // A decoder this far behind cannot catch up packet by packet: drop them all and
        // restart from a fresh start, keeping the formats so each kind still sees its reset.
        const uint64_t dropped = dropPacketsLocked(false);
        markDropLocked();
        if (onOverflow_) onOverflow_(dropped + 1);
        announce(true, false);
        return;
    }
    if (!packet && queuedFormats_ >= kMostQueuedFormats) {
        items_.push_back(std::move(item));
        const uint64_t dropped = dropPacketsLocked(true);
        if (dropped > 0) {
            markDropLocked();
            if (onOverflow_) onOverflow_(dropped);
        }
        announce(true, items_.size() == 1);
        return;
    }
    items_.push_back(std::move(item));
    queuedBytes_ = total;
    if (!packet) ++queuedFormats_;
    if (items_.size() == 1) holdUntil_ = std::chrono::steady_clock::now() + batch_.hold;
    // A busy stream thread takes everything when it comes back; a waiting one waits for a batch,
    // but hears of its first item so that it wakes at the end of the hold.
    const bool due = waiters_ == 0 || !packet || items_.size() >= batch_.items || queuedBytes_ >= batch_.bytes;
    announce(due, items_.size() == 1);
}

uint64_t StreamQueue::dropPacketsLocked(bool keepNewestFormatsOnly) {
    // Walking back from the newest item, a format of a kind already kept is pointless: no
    // packet of its own follows it any more.
    bool keptFullBand = false, keptChannel = false;
    uint64_t dropped = 0;
    std::deque<StreamItem> kept;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (isPacket(*it)) {
            ++dropped;
            continue;
        }
        bool& seen = it->kind == StreamItem::Kind::kFullBandFormat ? keptFullBand : keptChannel;
        if (keepNewestFormatsOnly && seen) continue;
        seen = true;
        kept.push_front(std::move(*it));
    }
    items_ = std::move(kept);
    queuedBytes_ = 0;
    queuedFormats_ = items_.size();
    return dropped;
}

void StreamQueue::markDropLocked() {
    gapAt_ = popped_ + items_.size();
    freshFlag_.store(1);  // sequentially consistent: a full barrier
}

void StreamQueue::announce(bool due, bool firstItem) {
    if (items_.empty()) return;
    if (due) handOver_ = true;
    if ((due || firstItem) && waiters_ > 0) ready_.notify_one();
}

void StreamQueue::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    announce(true, false);
}

void StreamQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    spares_.clear();
    queuedBytes_ = 0;
    queuedFormats_ = 0;
    handOver_ = false;
    gapAt_ = popped_;
}

bool StreamQueue::pop(StreamItem& item, const std::atomic<uint8_t>& stopFlag) {
    bool afterGap = false;
    return pop(item, stopFlag, afterGap);
}

bool StreamQueue::pop(StreamItem& item, const std::atomic<uint8_t>& stopFlag, bool& afterGap) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopFlag.load() != 0) return false;
        if (!items_.empty() && (handOver_ || std::chrono::steady_clock::now() >= holdUntil_)) break;
        ++waiters_;
        holding_ = !items_.empty();
        if (holding_) {
            ready_.wait_until(lock, holdUntil_);
        } else {
            ready_.wait(lock);
        }
        holding_ = false;
        --waiters_;
    }
    item = std::move(items_.front());
    items_.pop_front();
    // The rest of a batch follows without waiting; the next item starts a new one.
    if (items_.empty()) handOver_ = false;
    queuedBytes_ -= std::min(queuedBytes_, item.bytes.size());
    if (!isPacket(item)) queuedFormats_ -= std::min<size_t>(queuedFormats_, 1);
    afterGap = popped_++ == gapAt_;
    return true;
}

void StreamQueue::wakeAll() {
    // Taking the lock orders this after any waiter's stop check, so none misses the wake-up.
    { std::lock_guard<std::mutex> lock(mutex_); }
    ready_.notify_all();
}

size_t StreamQueue::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queuedBytes_;
}

size_t StreamQueue::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}

bool StreamQueue::holdingBatch() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

size_t StreamQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

std::vector<uint8_t> StreamQueue::spareBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return {};
    std::vector<uint8_t> bytes = std::move(spares_.back());
    spares_.pop_back();
    return bytes;
}

void StreamQueue::recycle(std::vector<uint8_t>&& bytes) {
    if (bytes.capacity() == 0 || bytes.capacity() > kSpareBufferLimitBytes) return;
    bytes.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.size() < kSpareBuffers) spares_.push_back(std::move(bytes));
}

}  // namespace quorvan_net
