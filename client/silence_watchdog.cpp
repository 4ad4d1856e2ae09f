#include "client/silence_watchdog.h"

#include <algorithm>
#include <cmath>

namespace quorvan_net {

namespace {

constexpr double kShortestWarning = 3;
constexpr double kWarnIntervals = 4;
constexpr double kLostIntervals = 10;
// A late message moves the estimate by an eighth, and by at most four intervals' worth:
// one long outage must not make the next one invisible.
constexpr double kSmoothing = 1.0 / 8;
constexpr double kLargestStep = 4;

}  // namespace

SilenceLimits silenceLimits(double interval, double stallTimeout) {
    SilenceLimits limits;
    if (interval <= 0) {
        // Nothing has arrived yet: a slow channel's first packet may take a while.
        limits.warnAfter = std::max(kShortestWarning, stallTimeout / 2);
        limits.lostAfter = stallTimeout;
        return limits;
    }
    limits.warnAfter = std::max(kShortestWarning, kWarnIntervals * interval);
    limits.lostAfter = std::max(stallTimeout, kLostIntervals * interval);
    return limits;
}

void SilenceWatchdog::restart(Clock::time_point now) {
    since_ = now;
    dataSinceRestart_ = false;
}

void SilenceWatchdog::onData(Clock::time_point now) {
    const double gap = std::chrono::duration<double>(now - since_).count();
    since_ = now;
    // The first gap after a restart includes the start itself; it still says something
    // about a slow channel, so it seeds an estimate that has none yet.
    if (interval_ <= 0) {
        interval_ = gap;
    } else if (dataSinceRestart_) {
        interval_ += kSmoothing * (std::min(gap, kLargestStep * interval_) - interval_);
    }
    dataSinceRestart_ = true;
}

SilenceVerdict SilenceWatchdog::check(Clock::time_point now) const {
    const double silent = std::chrono::duration<double>(now - since_).count();
    const SilenceLimits limits = silenceLimits(interval_, stallTimeout_);
    SilenceVerdict verdict;
    verdict.seconds = static_cast<int>(std::floor(silent));
    if (silent >= limits.lostAfter) {
        // The limit itself, not how late this check came.
        verdict.kind = SilenceVerdict::Kind::kLost;
        verdict.seconds = static_cast<int>(std::lround(limits.lostAfter));
    } else if (silent >= limits.warnAfter) {
        verdict.kind = SilenceVerdict::Kind::kWarn;
    }
    return verdict;
}

}  // namespace quorvan_net
