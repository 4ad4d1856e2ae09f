/*
 * Runs the built discover command as a child process and checks its output, exit status and error
 * messages. The namespace tests run it inside the client side of a network namespace pair, once
 * while an Avahi responder announces three services and once with nobody answering. The usage test
 * runs it directly, with no namespace.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/netns_fixture.h"
#include "support/real_responders.h"

#ifndef QUORVAN_NET_TOOL_PATH
#error "QUORVAN_NET_TOOL_PATH must name the quorvan-net tool"
#endif

namespace discovery_test {
namespace {

// Upper bound for each tool run, far above the 500 and 1500 ms listening times passed below.
constexpr int kToolTimeoutMs = 30000;

// `quorvan-net discover ARGS` as a user runs it, inside the client namespace.
net_test::ProcessResult runDiscover(const NetnsPair& pair, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVAN_NET_TOOL_PATH, "discover"};
    argv.insert(argv.end(), args.begin(), args.end());
    // pair.inside wraps argv so the command runs in the client namespace before runProcess starts
    // it with the time limit.
    return net_test::runProcess(pair.inside(pair.client(), argv), {}, kToolTimeoutMs);
}

TEST_F(NetnsTest, DiscoverPrintsTheAvahiAnnouncedRackAsLinks) {
    // Fails with the reason as its message when the responder cannot be used in this environment.
    const std::string reason = avahiUnavailableReason();
    ASSERT_TRUE(reason.empty()) << reason;
    AvahiResponder avahi(*pair, {{"Quorvan Test Rack", "_https._tcp", 8443, {"path=/"}},
                                 {"Quorvan Test Rack", "_http._tcp", 8073, {}},
                                 {"Office Printer", "_https._tcp", 443, {}}});

    // Without --all, only the two Rack services print, the https one first with its port in the
    // link; the printer is left out.
    const auto links = runDiscover(*pair, {"--timeout", "1500"});
    EXPECT_EQ(links.exitCode, 0) << links.err;
    EXPECT_EQ(links.out,
              "https://10.99.0.1:8443  Quorvan Test Rack\n"
              "http://10.99.0.1:8073  Quorvan Test Rack\n");

    // With --all --json every answer is listed, the printer first among the https entries, each
    // marked whether it is ours; port 443 is left out of the printer's https link.
    const auto all = runDiscover(*pair, {"--all", "--json", "--timeout", "1500"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "{\"servers\":["
              "{\"link\":\"https://10.99.0.1\",\"name\":\"Office Printer\",\"service\":\"_https._tcp.local\","
              "\"host\":\"10.99.0.1\",\"port\":443,\"txt\":[],\"quorvan\":false},"
              "{\"link\":\"https://10.99.0.1:8443\",\"name\":\"Quorvan Test Rack\",\"service\":\"_https._tcp.local\","
              "\"host\":\"10.99.0.1\",\"port\":8443,\"txt\":[\"path=/\"],\"quorvan\":true},"
              "{\"link\":\"http://10.99.0.1:8073\",\"name\":\"Quorvan Test Rack\",\"service\":\"_http._tcp.local\","
              "\"host\":\"10.99.0.1\",\"port\":8073,\"txt\":[],\"quorvan\":true}]}\n");
}

TEST_F(NetnsTest, DiscoverWithNobodyAnsweringSaysSoAfterBothTypes) {
    const auto started = Clock::now();
    const auto result = runDiscover(*pair, {"--timeout", "500"});
    // Each of the two service types is listened to for 500 ms, so the run lasting at least 1000 ms
    // shows that both were tried before giving up.
    EXPECT_GE(msBetween(started, Clock::now()), 1000) << "each service type listened to for its time";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "no Quorvan server answered on this network\n");
}

TEST(DiscoverTool, UsageErrors) {
    // A missing value, a zero, a non-number, an unknown flag and a stray word must each exit with
    // 2 and print the usage line on stderr.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--timeout"}, {"--timeout", "0"}, {"--timeout", "x"}, {"--bogus"}, {"link"}}) {
        std::vector<std::string> argv = {QUORVAN_NET_TOOL_PATH, "discover"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = net_test::runProcess(argv, {}, kToolTimeoutMs);
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_NE(result.err.find("usage: quorvan-net discover"), std::string::npos);
    }
}

}  // namespace
}  // namespace discovery_test
