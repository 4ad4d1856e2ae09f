#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorvan_sim {

// A receiver's pace: the count of samples delivered is the clock, held to real time.
class StreamClock {
public:
    using Clock = std::chrono::steady_clock;

    // From sample 0 now, at this rate; timestamps count from the wall clock.
    void restart(double rate);
    void stop() { running_ = false; }
    bool runs() const { return running_; }
    double rate() const { return rate_; }

    // Of the next sample.
    int64_t timestampNs() const;
    // Samples the device missed: lost, not replayed, so the timestamps show the gap.
    void skipMs(int ms);

    struct Lag {
        double behindSeconds = 0;
        uint64_t skippedFrames = 0;
        bool report = false;  // at most one report a second
    };
    // After a block of frames: waits for the time of the next sample, or, when more than
    // 200 ms behind, skips what cannot be sent in time and says by how much.
    Lag advance(size_t frames);

private:
    bool running_ = false;
    double rate_ = 0;
    Clock::time_point start_;
    uint64_t sampleIndex_ = 0;
    int64_t baseNs_ = 0;
    Clock::time_point lastLagReport_{};
};

}  // namespace quorvan_sim
