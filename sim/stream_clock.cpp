/*
 * Paces a receiver's stream on the steady clock while stamping samples from the wall clock read at
 * restart. restart sets the rate that the other methods divide by, so it must come first.
 */
#include "stream_clock.h"

#include <thread>

namespace quorvan_sim {

namespace {

int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void StreamClock::restart(double rate) {
    rate_ = rate;
    start_ = Clock::now();
    sampleIndex_ = 0;
    baseNs_ = wallClockNs();
    running_ = true;
}

// Derived from the sample count alone: at 2e6 Hz, sample 1000000 is stamped baseNs_ plus 0.5 s.
int64_t StreamClock::timestampNs() const { return baseNs_ + int64_t(double(sampleIndex_) * 1e9 / rate_); }

void StreamClock::skipMs(int ms) { sampleIndex_ += uint64_t(double(ms) * rate_ / 1000.0); }

StreamClock::Lag StreamClock::advance(size_t frames) {
    sampleIndex_ += frames;
    const Clock::time_point deadline = start_ + std::chrono::nanoseconds(int64_t(double(sampleIndex_) * 1e9 / rate_));
    const Clock::time_point now = Clock::now();
    Lag lag;
    // Up to 200 ms late it still sleeps, and sleep_until returns at once when the deadline has
    // passed.
    if (now <= deadline + std::chrono::milliseconds(200)) {
        std::this_thread::sleep_until(deadline);
        return lag;
    }
    // Behind real time: the stream keeps its pace and the gap shows in the timestamps.
    lag.behindSeconds = std::chrono::duration<double>(now - deadline).count();
    // Jumps the index past the backlog. At 2e6 Hz and 0.5 s behind, 1000000 frames are skipped,
    // moving both later deadlines and timestamps.
    lag.skippedFrames = uint64_t(lag.behindSeconds * rate_);
    sampleIndex_ += lag.skippedFrames;
    // lastLagReport_ starts at the clock's epoch, so the first lag is always reported.
    if (now - lastLagReport_ > std::chrono::seconds(1)) {
        lastLagReport_ = now;
        lag.report = true;
    }
    return lag;
}

}  // namespace quorvan_sim
