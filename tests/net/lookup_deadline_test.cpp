// Name lookups against a name server that never answers, in network and mount namespaces
// of the test's own (see jail/lookup_jail_main.cpp): the machine's resolver and its
// resolv.conf are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/temp_dir.h"
#include "support/child_process.h"
#include "test_timing.h"

namespace {

using ::testing::HasSubstr;

// The exit status the jail program returns when it could not build its namespaces; jailed() fails
// the test on it, so a broken jail is never read as a lookup result.
constexpr int kJailFailed = 125;
// A bound for the whole run that says the lookup hung, far beyond the 2 s asked for.
constexpr long long kLooseBoundMs = 6000;
// Bound on the time from setting the stop flag to the lookup returning, as the stop program
// reports it in its own "after-ms:" line, not as measured around the whole run.
constexpr long long kStopBoundMs = 1000;

class LookupDeadline : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
        // Running /bin/true under the same unshare tells a host where namespaces work from one
        // where they do not, so an unusable host skips each case, with unshare's error text,
        // instead of failing it.
        const net_test::ProcessResult probe = net_test::runProcess(unshared({"/bin/true"}));
        if (probe.exitCode != 0) GTEST_SKIP() << "unshare -n -m fails here: " << probe.err;
        test_common::writeFile(dir_.file("resolv.conf"), "nameserver 127.0.0.1\n");
    }

    static std::vector<std::string> unshared(const std::vector<std::string>& argv) {
        // Private propagation keeps mounts made inside the new mount namespace from reaching the
        // host's, so the jail's resolv.conf never shows outside it.
        std::vector<std::string> all = {"/usr/bin/unshare", "-n", "-m", "--propagation", "private"};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    // The program in the jail; fails the test when the jail itself could not be made.
    net_test::ProcessResult jailed(const std::vector<std::string>& argv, long long& tookMs) {
        // The jail program takes the resolv.conf path first and the command to run after it.
        std::vector<std::string> all = {LOOKUP_JAIL_PATH, dir_.file("resolv.conf")};
        all.insert(all.end(), argv.begin(), argv.end());
        net_test::Stopwatch watch;
        net_test::ProcessResult result = net_test::runProcess(unshared(all));
        // Measured around the whole child run, unshare and jail set-up included, so tookMs bounds
        // the lookup's own time from above.
        tookMs = watch.elapsedMs();
        // EXPECT rather than ASSERT, so the result is still returned and each test can go on
        // checking it.
        EXPECT_NE(result.exitCode, kJailFailed) << result.err;
        EXPECT_FALSE(result.timedOut) << "the program never ended";
        return result;
    }

    test_common::TempDir dir_;
};

TEST_F(LookupDeadline, ProbeEndsWithTheTimedOutLookupWithinItsTimeout) {
    long long tookMs = 0;
    // Asks for a 2000 ms timeout; kLooseBoundMs of 6000 leaves three times that for process
    // start-up before the run counts as hung.
    const net_test::ProcessResult result =
        jailed({QUORVAN_NET_TOOL_PATH, "probe", "https://slow-host.example:8073", "--timeout", "2000"}, tookMs);
    std::printf("probe with a silent name server ended after %lld ms\n", tookMs);
    EXPECT_EQ(result.err, "cannot resolve slow-host.example (timed out)\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_LT(tookMs, kLooseBoundMs);
}

TEST_F(LookupDeadline, OpenConnectionCountsTheLookupInItsTimeout) {
    long long tookMs = 0;
    const net_test::ProcessResult result = jailed({NET_PROBE_PATH, "slow-host.example", "80", "0", "", "2000"}, tookMs);
    std::printf("openConnection with a silent name server ended after %lld ms\n", tookMs);
    EXPECT_EQ(result.out, "net-error\ncannot resolve slow-host.example (timed out)\n");
    EXPECT_THAT(result.err, HasSubstr("kind: resolve\n"));
    EXPECT_LT(tookMs, kLooseBoundMs);
}

TEST_F(LookupDeadline, AStopEndsALookupThatNeverReturns) {
    long long tookMs = 0;
    const net_test::ProcessResult result = jailed({LOOKUP_STOP_PATH, "slow-host.example", "80"}, tookMs);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("kind: stopped\ntext: stopped\n"));
    long long afterMs = -1;
    const std::size_t at = result.out.find("after-ms: ");
    ASSERT_NE(at, std::string::npos) << result.out;
    // 10 is the length of "after-ms: "; stoll reads the digits after it and stops at the newline
    // that follows.
    afterMs = std::stoll(result.out.substr(at + 10));
    std::printf("a stopped lookup returned %lld ms after the flag\n", afterMs);
    EXPECT_LT(afterMs, kStopBoundMs);
}

}  // namespace
