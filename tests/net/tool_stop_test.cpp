// Ctrl-C while the tool waits for a server that accepted the connection and never answers:
// the command ends at once, says it was stopped and exits as an interrupted program does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/poll_until.h"
#include "support/loopback.h"
#include "support/scripted_server.h"
#include "test_timing.h"

namespace {

using test_common::deadlineIn;

constexpr int kLongWaitMs = 60000;
constexpr int kInterruptedStatus = 130;
constexpr auto kSeenWaiting = std::chrono::seconds(20);
constexpr auto kEnded = std::chrono::seconds(10);
// From the signal to the process's end, exit included; the wait itself ends within a slice.
constexpr long long kLooseBoundMs = 3000;

struct InterruptCase {
    const char* name;
    std::vector<std::string> args;  // after the server's address
};

// Cases print by name.
void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class ToolInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ToolInterrupt, CtrlCEndsAWaitForASilentServer) {
    std::atomic<bool> asked{false};
    net_test::ScriptedServer server([&](int fd) {
        if (net_test::readUntil(fd, "\r\n\r\n", kLongWaitMs).find("\r\n\r\n") == std::string::npos) return;
        asked.store(true);
        net_test::waitForPeerClose(fd, kLongWaitMs);
    });
    test_common::ChildOptions options;
    options.argv = {QUORVAN_NET_TOOL_PATH, GetParam().name, "http://127.0.0.1:" + std::to_string(server.port())};
    options.argv.insert(options.argv.end(), GetParam().args.begin(), GetParam().args.end());
    test_common::ChildProcess tool(options);

    ASSERT_TRUE(test_common::pollUntil([&] { return asked.load(); }, deadlineIn(kSeenWaiting)))
        << "the request never reached the server";
    net_test::Stopwatch watch;
    tool.signal(SIGINT);
    const auto ended = tool.wait(deadlineIn(kEnded));
    ASSERT_TRUE(ended.has_value()) << "the tool never ended after Ctrl-C";
    std::printf("%s ended %lld ms after Ctrl-C\n", GetParam().name, watch.elapsedMs());
    EXPECT_EQ(ended->code, kInterruptedStatus);
    EXPECT_EQ(tool.error().text(), "stopped\n");
    EXPECT_LT(watch.elapsedMs(), kLooseBoundMs);
}

const InterruptCase kCases[] = {
    {"probe", {"--timeout", std::to_string(kLongWaitMs)}},
    {"stream", {"--serial", "S1", "-o", "-"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, ToolInterrupt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
