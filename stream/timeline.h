#pragma once

#include <cstdint>

namespace quorvan_net {

// Follows one stream's packets along the server's clock: each packet is expected where the
// previous one's samples end; one that starts later left frames out on the server's side.
class StreamTimeline {
public:
    enum class Step {
        kStart,     // nothing to compare with: the first packet, or the first at a new rate
        kInTime,    // where the previous packet ended (within the tolerance)
        kGap,       // later than expected: `frames` were lost
        kClockJump  // backwards, or absurdly far ahead: the server's clock was set anew
    };
    struct Result {
        Step step = Step::kStart;
        uint64_t frames = 0;  // lost frames (kGap)
    };

    // A step further ahead than this is a restarted clock, not a gap; so is a gap of more
    // frames than a double counts exactly (only an absurd rate gets there within the hour).
    static constexpr int64_t kLargestGapNs = 3600LL * 1000000000LL;
    static constexpr uint64_t kLargestGapFrames = uint64_t{1} << 53;

    // The samples that follow come at this rate: another rate forgets the expectation.
    void expectRate(double rate);
    void forget() { known_ = false; }

    // A packet of `frames` frames whose first sample the server stamped `timestampNs`. Any
    // rate, timestamp and count is safe: the arithmetic saturates instead of overflowing.
    Result packet(int64_t timestampNs, double rate, uint64_t frames);

    // Where the next packet should start (valid after a packet).
    int64_t expectedNs() const { return expectedNs_; }

private:
    bool known_ = false;
    double rate_ = 0;
    int64_t expectedNs_ = 0;
};

}  // namespace quorvan_net
