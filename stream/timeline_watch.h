#pragma once

#include <cstdint>
#include <functional>

#include "lag_meter.h"
#include "timeline.h"

namespace quorvan_net {

// Frames the server's timeline skipped before the packet about to be delivered.
struct StreamGap {
    uint64_t frames = 0;
    double seconds = 0;
    double rate = 0;
};

struct TimelineTotals {
    uint64_t gaps = 0;
    uint64_t lostFrames = 0;
    double lostSeconds = 0;
    double lagSeconds = 0;
};

// What the stream thread tells about the timeline; any may be empty.
struct TimelineReports {
    // On the stream thread, before the samples after the gap are delivered.
    std::function<void(const StreamGap&)> gap;
    // The totals after every gap, otherwise at most every kPublishIntervalNs of handling.
    std::function<void(const TimelineTotals&)> totals;
    // Every packet's server time of its first frame (ns) and the rate of its frames, on the
    // stream thread before they are delivered (after the gap report, if any).
    std::function<void(int64_t timestampNs, double rate)> time;
};

// The stream thread's watch over the packets' timestamps: gaps and lag, for both stream
// kinds (one at a time: switching kinds starts afresh). Reporting only; samples are untouched.
class TimelineWatch {
public:
    enum class Kind { kFullBand, kChannel };
    using LocalClock = std::function<int64_t()>;
    static constexpr int64_t kPublishIntervalNs = 100000000;

    explicit TimelineWatch(TimelineReports reports, LocalClock clock = {});

    // A format item: the stream's samples come at `rate` from now on.
    void format(Kind kind, double rate);
    // A decoded packet of `frames` frames, before its samples are delivered.
    void packet(Kind kind, int64_t timestampNs, int32_t headerRate, uint64_t frames);

    const TimelineTotals& totals() const { return totals_; }

private:
    void switchTo(Kind kind);
    void reportGap(uint64_t frames, double rate);
    void publish(int64_t now, bool always);

    TimelineReports reports_;
    LocalClock clock_;
    StreamTimeline timeline_;
    LagMeter lag_;
    Kind kind_ = Kind::kFullBand;
    double formatRate_ = 0;
    int32_t headerRate_ = 0;
    TimelineTotals totals_;
    bool published_ = false;
    int64_t publishedAt_ = 0;
};

}  // namespace quorvan_net
