#pragma once

// The samples between the Client's sink and readStream: a bounded ring of I/Q frames that
// drops its oldest frames when the reader falls behind, and remembers where the stream is
// broken (a gap in the server's timeline, dropped packets, dropped frames) so that the
// reader hears of each break once, at its place.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvan_soapy {

class SampleRing {
public:
    explicit SampleRing(size_t capacityFrames);

    // `frames` interleaved I/Q pairs; the oldest unread frames go when there is no room.
    void push(const float* iq, size_t frames);
    // The stream is broken before the next frame pushed.
    void markBreak();
    // Forgets every frame and break (a new activation starts afresh).
    void clear();

    struct Read {
        size_t frames = 0;      // frames copied
        bool broken = false;    // a break is here: nothing copied, the next read goes on after it
        bool timedOut = false;  // nothing came within the time-out
    };
    // Copies up to `maxFrames` frames into `out`, waiting up to `timeout` for the first.
    Read read(float* out, size_t maxFrames, std::chrono::microseconds timeout);

    uint64_t droppedFrames() const;

private:
    void markBreakLocked();
    bool readableLocked() const { return available_ > 0 || (!breaks_.empty() && breaks_.front() <= readTotal_); }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<float> buffer_;
    size_t capacity_;
    size_t readIndex_ = 0;  // frame index into the ring
    size_t available_ = 0;
    uint64_t readTotal_ = 0;   // frames read or dropped since the last clear
    uint64_t writeTotal_ = 0;  // frames pushed since the last clear
    std::deque<uint64_t> breaks_;  // stream positions (in writeTotal_ terms) of unreported breaks
    uint64_t dropped_ = 0;
};

}  // namespace quorvan_soapy
