/*
 * Runs each packet of the current stream kind through a StreamTimeline to classify it as in time,
 * a gap or a clock jump, measures lag against the local clock and keeps running totals, then calls
 * whichever report callbacks are set. Both format and packet call switchTo first, so a change of
 * kind discards the expectation and both remembered rates.
 */
#include "timeline_watch.h"

#include <chrono>

namespace quorvan_net {

namespace {

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An empty clock falls back to the steady clock, which never goes backwards.
TimelineWatch::TimelineWatch(TimelineReports reports, LocalClock clock)
    : reports_(std::move(reports)), clock_(clock ? std::move(clock) : LocalClock(steadyNs)) {}

void TimelineWatch::switchTo(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    timeline_.forget();
    formatRate_ = 0;
    headerRate_ = 0;
}

void TimelineWatch::format(Kind kind, double rate) {
    switchTo(kind);
    formatRate_ = rate;
    timeline_.expectRate(rate);
}

void TimelineWatch::packet(Kind kind, int64_t timestampNs, int32_t headerRate, uint64_t frames) {
    switchTo(kind);
    // A resynchronisation at another rate is a new timeline even without a format item.
    if (headerRate_ != 0 && headerRate != headerRate_) timeline_.forget();
    headerRate_ = headerRate;
    // A format rate wins over the header's; with neither (0), StreamTimeline forgets and answers
    // kStart.
    const double rate = formatRate_ > 0 ? formatRate_ : static_cast<double>(headerRate);
    const StreamTimeline::Result step = timeline_.packet(timestampNs, rate, frames);
    const int64_t now = clock_();
    if (step.step == StreamTimeline::Step::kClockJump) lag_.restart();
    totals_.lagSeconds = lag_.observe(now, timeline_.expectedNs());
    const bool gapped = step.step == StreamTimeline::Step::kGap;
    // The gap is reported before the time callback, the order the header promises.
    if (gapped) reportGap(step.frames, rate);
    if (reports_.time) reports_.time(timestampNs, rate);
    publish(now, gapped);
}

void TimelineWatch::reportGap(uint64_t frames, double rate) {
    const StreamGap gap{frames, static_cast<double>(frames) / rate, rate};
    totals_.gaps += 1;
    totals_.lostFrames += gap.frames;
    totals_.lostSeconds += gap.seconds;
    if (reports_.gap) reports_.gap(gap);
}

void TimelineWatch::publish(int64_t now, bool always) {
    if (!reports_.totals) return;
    // Gaps publish at once; otherwise, e.g. last published at 0 and now at 50 ms, it waits until
    // 100 ms.
    if (!always && published_ && now - publishedAt_ < kPublishIntervalNs) return;
    published_ = true;
    publishedAt_ = now;
    reports_.totals(totals_);
}

}  // namespace quorvan_net
