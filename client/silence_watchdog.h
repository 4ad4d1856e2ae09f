#pragma once

// Notices a server that has stopped sending stream data: first a warning, then a loss.
// The limits follow the pace at which stream messages arrive, so that a slow channel
// whose packets come seconds apart is not taken for a silent server.

#include <chrono>

namespace quorvan_net {

struct SilenceLimits {
    double warnAfter = 0;  // seconds without data before the warning
    double lostAfter = 0;  // seconds without data before the connection counts as lost
};

// interval: the usual seconds between stream messages, 0 while unknown.
SilenceLimits silenceLimits(double interval, double stallTimeout);

struct SilenceVerdict {
    enum class Kind { kFine, kWarn, kLost };
    Kind kind = Kind::kFine;
    int seconds = 0;  // whole seconds of silence; for a loss, the limit
};

class SilenceWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    explicit SilenceWatchdog(double stallTimeoutSeconds) : stallTimeout_(stallTimeoutSeconds) {}

    // The silence counts from now: the receiver has just started (again).
    void restart(Clock::time_point now);
    void onData(Clock::time_point now);
    SilenceVerdict check(Clock::time_point now) const;
    double interval() const { return interval_; }

private:
    double stallTimeout_;
    Clock::time_point since_{};
    bool dataSinceRestart_ = false;
    double interval_ = 0;
};

}  // namespace quorvan_net
