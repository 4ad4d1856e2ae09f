// The menu's probe on its own thread: stopping it, or destroying the worker as unloading the
// plug-in does, ends a probe that waits for a silent server at once and leaves no outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/poll_until.h"
#include "module/probe_worker.h"
#include "support/loopback.h"
#include "support/scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongWaitMs = 20000;
constexpr auto kSeenWaiting = std::chrono::seconds(10);
constexpr long long kStopBoundMs = 1000;

struct EndCase {
    const char* name;
    // Ends the probe the way the module does; false once the worker is gone.
    std::function<bool(std::unique_ptr<quorvan_module::ProbeWorker>&)> end;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ProbeWorkerEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProbeWorkerEnd, EndsAProbeOfASilentServerAtOnce) {
    std::atomic<bool> asked{false};
    net_test::ScriptedServer server([&](int fd) {
        if (net_test::readUntil(fd, "\r\n\r\n", kLongWaitMs).find("\r\n\r\n") == std::string::npos) return;
        asked.store(true);
        net_test::waitForPeerClose(fd, kLongWaitMs);
    });
    auto worker = std::make_unique<quorvan_module::ProbeWorker>();
    quorvan_net::ServerLink link;
    link.host = "127.0.0.1";
    link.port = server.port();
    worker->start(link, "");
    ASSERT_TRUE(test_common::pollUntil([&] { return asked.load(); }, test_common::deadlineIn(kSeenWaiting)))
        << "the probe never reached the server";

    const Clock::time_point asking = Clock::now();
    const bool alive = GetParam().end(worker);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asking).count();
    std::printf("%s ended the probe in %lld ms\n", GetParam().name, static_cast<long long>(tookMs));
    EXPECT_LT(tookMs, kStopBoundMs);
    if (alive) {
        EXPECT_FALSE(worker->running());
        EXPECT_FALSE(worker->outcomeWaiting()) << "a stopped probe left an outcome";
    }
}

const EndCase kCases[] = {
    {"Stop", [](std::unique_ptr<quorvan_module::ProbeWorker>& w) { w->stop(); return true; }},
    {"Unload", [](std::unique_ptr<quorvan_module::ProbeWorker>& w) { w.reset(); return false; }},
};

INSTANTIATE_TEST_SUITE_P(Ends, ProbeWorkerEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
