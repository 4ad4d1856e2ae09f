#pragma once

// What a path does to the frames that cross it in one direction: delay with jitter, random
// loss, reordering, a rate limit with a drop-tail queue, or a black hole. Pure logic on
// times given by the caller, so it is tested without sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace netns_test {

using RelayClock = std::chrono::steady_clock;

struct Impairment {
    double delayMs = 0;
    double jitterMs = 0;         // each frame's delay varies by up to this much either way
    double lossPercent = 0;
    double reorderPercent = 0;   // frames that skip the delay and so overtake earlier ones
    double rateBitsPerSecond = 0;  // 0: no limit
    double queueMs = 100;        // the rate-limited queue holds at most this much sending time
    bool blackhole = false;
};

struct PathCounters {
    uint64_t frames = 0;     // frames that came in
    uint64_t bytes = 0;      // bytes of the frames sent on
    uint64_t dropped = 0;    // lost, black-holed or over the queue
    uint64_t opens = 0;      // TCP connection openings (SYN without ACK) that came in
};

// Whether an Ethernet frame carries an IPv4 TCP segment that opens a connection.
bool opensTcpConnection(const uint8_t* frame, size_t size);

class ImpairedPath {
public:
    explicit ImpairedPath(uint32_t seed) : random_(seed) {}

    void set(const Impairment& impairment) { impairment_ = impairment; }
    const Impairment& impairment() const { return impairment_; }
    const PathCounters& counters() const { return counters_; }

    // When a frame of `size` bytes that came in at `now` is to go out; false: it is dropped.
    bool admit(size_t size, RelayClock::time_point now, RelayClock::time_point& release);
    void countOpen() { ++counters_.opens; }
    // A frame that was admitted could not be sent after all.
    void sendFailed(size_t size);

private:
    bool lost();
    RelayClock::time_point departure(size_t size, RelayClock::time_point now, bool& overflow);
    RelayClock::duration delayOf();

    Impairment impairment_;
    PathCounters counters_;
    std::mt19937 random_;
    RelayClock::time_point linkFreeAt_{};
    RelayClock::time_point lastInOrder_{};
};

}  // namespace netns_test
