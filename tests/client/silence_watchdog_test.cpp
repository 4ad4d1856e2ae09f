// When silence is worth a warning and when it counts as a lost connection.
#include <gtest/gtest.h>

#include <chrono>

#include "client/silence_watchdog.h"

namespace client_test {
namespace {

using namespace quorvan_net;
using Kind = SilenceVerdict::Kind;
using std::chrono::milliseconds;

TEST(SilenceWatchdog, LimitsFollowThePaceOfTheStream) {
    struct Case {
        const char* what;
        double interval;
        double stallTimeout;
        double warnAfter;
        double lostAfter;
    };
    const Case cases[] = {
        // 10 MS/s in packets of 16384 frames: the floors apply.
        {"10 MS/s", 16384 / 10e6, 15, 3, 15},
        {"2 MS/s, short limit", 0.005, 2, 3, 2},
        // 2 kS/s in packets of 16384 frames: one every 8.2 s.
        {"2 kS/s channel", 8.192, 15, 4 * 8.192, 10 * 8.192},
        {"1 s packets", 1.0, 15, 4, 15},
        {"before any packet", 0, 15, 7.5, 15},
        {"before any packet, short limit", 0, 2, 3, 2},
        {"before any packet, long limit", 0, 60, 30, 60},
    };
    for (const Case& c : cases) {
        const SilenceLimits limits = silenceLimits(c.interval, c.stallTimeout);
        EXPECT_DOUBLE_EQ(limits.warnAfter, c.warnAfter) << c.what;
        EXPECT_DOUBLE_EQ(limits.lostAfter, c.lostAfter) << c.what;
    }
}

TEST(SilenceWatchdog, WarnsThenLosesAndDataStartsTheCountAgain) {
    const auto t0 = SilenceWatchdog::Clock::time_point{} + std::chrono::hours(1);
    SilenceWatchdog w(15);
    w.restart(t0);
    EXPECT_EQ(w.check(t0 + milliseconds(7000)).kind, Kind::kFine) << "the first packet may take a while";
    for (int i = 1; i <= 200; ++i) w.onData(t0 + milliseconds(100 + 10 * i));
    EXPECT_NEAR(w.interval(), 0.01, 0.002);
    const auto last = t0 + milliseconds(2100);
    EXPECT_EQ(w.check(last + milliseconds(2900)).kind, Kind::kFine);
    const SilenceVerdict warned = w.check(last + milliseconds(4500));
    EXPECT_EQ(warned.kind, Kind::kWarn);
    EXPECT_EQ(warned.seconds, 4);
    const SilenceVerdict lost = w.check(last + milliseconds(15000));
    EXPECT_EQ(lost.kind, Kind::kLost);
    EXPECT_EQ(lost.seconds, 15);
    EXPECT_EQ(w.check(last + milliseconds(17500)).seconds, 15) << "a late check still names the limit";
    w.onData(last + milliseconds(14000));
    EXPECT_EQ(w.check(last + milliseconds(15000)).kind, Kind::kFine) << "data came back";
    EXPECT_LT(w.interval(), 0.05) << "one outage does not make the next one invisible";
}

TEST(SilenceWatchdog, ARestartForgetsTheSilenceBefore) {
    const auto t0 = SilenceWatchdog::Clock::time_point{} + std::chrono::hours(1);
    SilenceWatchdog w(2);
    w.restart(t0);
    EXPECT_EQ(w.check(t0 + milliseconds(2500)).kind, Kind::kLost);
    w.restart(t0 + milliseconds(2400));
    EXPECT_EQ(w.check(t0 + milliseconds(2500)).kind, Kind::kFine);
}

}  // namespace
}  // namespace client_test
