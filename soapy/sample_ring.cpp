/*
 * Keeps interleaved I/Q float frames in a fixed ring that one side pushes into and read empties,
 * each step under one mutex, with readers woken through a condition variable. Frames are counted
 * by absolute stream position (readTotal_, writeTotal_), so breaks (positions where the stream is
 * discontinuous) and time marks (position, server time, rate) can point into the ring. When the
 * ring overflows, the oldest frames are dropped and a break goes at the new read position, so the
 * reader learns of the gap before getting the frames after it.
 */
#include "soapy/sample_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace quorvan_soapy {

SampleRing::SampleRing(size_t capacityFrames) : buffer_(capacityFrames * 2), capacity_(capacityFrames) {}

void SampleRing::push(const float* iq, size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the newest part of an oversized push fits: the rest counts as dropped.
    const size_t skipped = frames > capacity_ ? frames - capacity_ : 0;
    iq += skipped * 2;
    frames -= skipped;
    const size_t room = capacity_ - available_;
    if (frames > room || skipped > 0) {
        // With an oversized push, every held frame goes; otherwise only the excess does. Example:
        // capacity 8, 6 held, pushing 5 gives room 2, so 3 are lost.
        const size_t lost = std::min(available_, frames - std::min(frames, room) + (skipped > 0 ? available_ : 0));
        readIndex_ = (readIndex_ + lost) % capacity_;
        available_ -= lost;
        // Skipped frames count as both written and read, so readTotal_ ends up equal to
        // writeTotal_ after an oversized push.
        readTotal_ += lost + skipped;
        writeTotal_ += skipped;
        dropped_ += lost + skipped;
        while (!breaks_.empty() && breaks_.front() < readTotal_) breaks_.pop_front();
        // The break goes in front, since it lies at or before every break still queued.
        if (breaks_.empty() || breaks_.front() != readTotal_) breaks_.push_front(readTotal_);
        dropPassedMarksLocked();
    }
    size_t writeIndex = (readIndex_ + available_) % capacity_;
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(frames - done, capacity_ - writeIndex);
        std::memcpy(&buffer_[writeIndex * 2], iq + done * 2, run * 2 * sizeof(float));
        done += run;
        writeIndex = (writeIndex + run) % capacity_;
    }
    available_ += frames;
    writeTotal_ += frames;
    // newestNs_ is the server time just past the last written frame, and it is kept only when some
    // mark rules that position.
    int64_t end = 0;
    if (timeAtLocked(writeTotal_, end)) newestNs_ = end;
    arrived_.notify_all();
}

void SampleRing::markTime(int64_t ns, double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A mark at the position of the previous mark replaces it, because no frame was pushed between
    // them.
    if (!marks_.empty() && marks_.back().position == writeTotal_) marks_.pop_back();  // it marked no frame
    // A packet where the last mark already puts it adds nothing: the marks stay one per
    // discontinuity, however small the server's packets.
    int64_t predicted = 0;
    // Example: a mark at position 0 for 1000 ns at rate 1e6 predicts 2000 ns at position 1; a
    // packet stamped 2001 there adds no mark.
    if (!marks_.empty() && marks_.back().rate == rate && timeAtLocked(writeTotal_, predicted) &&
        std::llabs(predicted - ns) <= 1)
        return;
    marks_.push_back(TimeMark{writeTotal_, ns, rate});
    boundMarksLocked();
}

void SampleRing::dropUntilLocked(uint64_t position) {
    // Drops only held frames, up to `position`; if the read position is already past it, nothing
    // is dropped.
    const uint64_t lost = std::min<uint64_t>(position - std::min(position, readTotal_), available_);
    readIndex_ = static_cast<size_t>((readIndex_ + lost) % capacity_);
    available_ -= static_cast<size_t>(lost);
    readTotal_ += lost;
    dropped_ += lost;
    while (!breaks_.empty() && breaks_.front() < readTotal_) breaks_.pop_front();
    if (breaks_.empty() || breaks_.front() != readTotal_) breaks_.push_front(readTotal_);
    dropPassedMarksLocked();
}

void SampleRing::boundMarksLocked() {
    // The time marks first: their drop may add a break, the breaks' own drop none.
    if (marks_.size() > kMostMarks) dropUntilLocked(marks_[marks_.size() - kMostMarks].position);
    // Trimming breaks drops frames up to a retained break, so it adds no new one.
    if (breaks_.size() > kMostMarks) dropUntilLocked(breaks_[breaks_.size() - kMostMarks]);
}

void SampleRing::dropPassedMarksLocked() {
    while (marks_.size() >= 2 && marks_[1].position <= readTotal_) marks_.pop_front();
}

bool SampleRing::timeAtLocked(uint64_t position, int64_t& ns) const {
    // Marks are in stream order: the last one at or before `position` rules it.
    auto after = std::upper_bound(marks_.begin(), marks_.end(), position,
                                  [](uint64_t p, const TimeMark& m) { return p < m.position; });
    if (after == marks_.begin()) return false;
    const TimeMark& mark = *std::prev(after);
    if (!(mark.rate > 0)) return false;
    // Example: a mark at position 1000, 5e9 ns, rate 2e6 gives position 1500 the time 5e9 +
    // 500·1e9/2e6 = 5,000,250,000 ns.
    ns = mark.ns + std::llround(static_cast<double>(position - mark.position) * 1e9 / mark.rate);
    return true;
}

void SampleRing::markBreak() {
    std::lock_guard<std::mutex> lock(mutex_);
    markBreakLocked();
    arrived_.notify_all();
}

void SampleRing::markBreakLocked() {
    if (breaks_.empty() || breaks_.back() != writeTotal_) breaks_.push_back(writeTotal_);
    boundMarksLocked();
}

void SampleRing::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // dropped_ and newestNs_ keep their values across a clear.
    readIndex_ = available_ = 0;
    readTotal_ = writeTotal_ = 0;
    breaks_.clear();
    marks_.clear();
}

SampleRing::Read SampleRing::read(float* out, size_t maxFrames, std::chrono::microseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    Read result;
    if (!arrived_.wait_for(lock, timeout, [this] { return readableLocked(); })) {
        result.timedOut = true;
        return result;
    }
    // A break at the read position is reported on its own, with no frames, so the frames after it
    // start a new read.
    if (!breaks_.empty() && breaks_.front() <= readTotal_) {
        while (!breaks_.empty() && breaks_.front() <= readTotal_) breaks_.pop_front();
        result.broken = true;
        return result;
    }
    size_t frames = std::min(maxFrames, available_);
    // A read never crosses the next break.
    if (!breaks_.empty()) frames = std::min<uint64_t>(frames, breaks_.front() - readTotal_);
    for (size_t done = 0; done < frames;) {
        const size_t run = std::min(frames - done, capacity_ - readIndex_);
        std::memcpy(out + done * 2, &buffer_[readIndex_ * 2], run * 2 * sizeof(float));
        done += run;
        readIndex_ = (readIndex_ + run) % capacity_;
    }
    // The time is taken before readTotal_ moves, so it belongs to the first frame copied out.
    result.hasTime = frames > 0 && timeAtLocked(readTotal_, result.timeNs);
    available_ -= frames;
    readTotal_ += frames;
    result.frames = frames;
    dropPassedMarksLocked();
    return result;
}

uint64_t SampleRing::droppedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

int64_t SampleRing::newestTimeNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newestNs_;
}

size_t SampleRing::timeMarks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_.size();
}

}  // namespace quorvan_soapy
