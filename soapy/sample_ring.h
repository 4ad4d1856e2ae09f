#pragma once

// The samples between the Client's sink and readStream: a bounded ring of I/Q frames that
// drops its oldest frames when the reader falls behind, and remembers where the stream is
// broken (a gap in the server's timeline, dropped packets, dropped frames) so that the
// reader hears of each break once, at its place. Time marks (the server's time of a frame)
// let a read tell the server time of its first frame.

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
    // Breaks and time marks held while nobody reads: beyond, the oldest frames go with the
    // marks that describe them (counted as dropped, told as a break), so that a stream broken
    // at every frame costs no more than this.
    static constexpr size_t kMostMarks = 4096;

    explicit SampleRing(size_t capacityFrames);

    // `frames` interleaved I/Q pairs; the oldest unread frames go when there is no room.
    void push(const float* iq, size_t frames);
    // The stream is broken before the next frame pushed.
    void markBreak();
    // The next frame pushed is at server time `ns`, and the frames after it follow at `rate`
    // (a rate <= 0: their times are unknown until the next mark).
    void markTime(int64_t ns, double rate);
    // Forgets every frame, break and time mark (a new activation starts afresh).
    void clear();

    struct Read {
        size_t frames = 0;      // frames copied
        bool broken = false;    // a break is here: nothing copied, the next read goes on after it
        bool timedOut = false;  // nothing came within the time-out
        bool hasTime = false;   // timeNs is known (frames > 0 only)
        int64_t timeNs = 0;     // the server time of the first frame copied
    };
    // Copies up to `maxFrames` frames into `out`, waiting up to `timeout` for the first.
    Read read(float* out, size_t maxFrames, std::chrono::microseconds timeout);

    uint64_t droppedFrames() const;
    // The server time just after the newest frame pushed under a mark; 0 before any. Kept
    // across clear(): it is still the newest time the server told.
    int64_t newestTimeNs() const;
    // Time marks held: one per discontinuity in the server's time still in the ring.
    size_t timeMarks() const;

private:
    struct TimeMark {
        uint64_t position;  // in writeTotal_ terms
        int64_t ns;
        double rate;
    };
    void markBreakLocked();
    void dropPassedMarksLocked();
    // Frames before stream position `position` go unread: dropped, and a break where reading resumes.
    void dropUntilLocked(uint64_t position);
    // Keeps at most kMostMarks breaks and time marks.
    void boundMarksLocked();
    // The time of stream position `position` from the newest mark at or before it.
    bool timeAtLocked(uint64_t position, int64_t& ns) const;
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
    std::deque<TimeMark> marks_;   // oldest first; the first one at or before readTotal_ once read
    uint64_t dropped_ = 0;
    int64_t newestNs_ = 0;
};

}  // namespace quorvan_soapy
