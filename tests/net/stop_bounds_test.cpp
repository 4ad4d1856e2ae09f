// A stop flag ends every wait of a connect, a handshake, a request or an upgrade soon after
// it is set, as "stopped", never as a refusal or a time-out. The flag is set only once the
// operation is seen waiting (its bytes at the server, its SYN unanswered).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/poll_until.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "support/full_listener.h"
#include "support/loopback.h"
#include "support/scripted_server.h"

namespace {

using namespace quorvan_net;
using Clock = std::chrono::steady_clock;

// Far longer than any case may take: an operation that reaches it was never stopped.
constexpr int kLongTimeoutMs = 20000;
constexpr auto kSeenWaiting = std::chrono::seconds(10);
constexpr long long kStopBoundMs = 1000;

using net_test::FullListener;

// True while some IPv4 socket of the machine's loopback waits for the answer to its SYN to port.
bool synUnanswered(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        fields >> slot >> local >> rem >> state;
        if (rem == remote && state == "02") return true;
    }
    return false;
}

struct StopCase {
    const char* name;
    bool silentServer;  // else a listener with a full queue
    std::function<void(int port, StopFlag stop)> operation;
};

struct Ending {
    std::string text = "no error";
    NetErrorKind kind = NetErrorKind::kNetwork;
    Clock::time_point at;
};

// Cases print by name.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopBounds : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopBounds, EndsSoonAfterTheFlagAsStopped) {
    const StopCase& c = GetParam();
    std::unique_ptr<FullListener> full;
    std::unique_ptr<net_test::ScriptedServer> silent;
    std::atomic<bool> served{false};
    if (c.silentServer) {
        silent = std::make_unique<net_test::ScriptedServer>([&](int fd) {
            char chunk[4096];
            if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
            served.store(true);
            net_test::waitForPeerClose(fd, kLongTimeoutMs);
        });
    } else {
        full = std::make_unique<FullListener>();
    }
    const int port = c.silentServer ? silent->port() : full->port();

    std::atomic<uint8_t> stop{0};
    Ending ending;
    std::thread running([&] {
        try {
            c.operation(port, &stop);
        } catch (const NetError& error) {
            ending.text = error.what();
            ending.kind = error.kind();
        }
        ending.at = Clock::now();
    });
    const bool waiting = test_common::pollUntil(
        [&] { return c.silentServer ? served.load() : synUnanswered(port); }, test_common::deadlineIn(kSeenWaiting));
    const Clock::time_point flagged = Clock::now();
    stop.store(1);
    running.join();

    EXPECT_TRUE(waiting) << "the operation was never seen waiting";
    const auto afterMs = std::chrono::duration_cast<std::chrono::milliseconds>(ending.at - flagged).count();
    std::printf("%s: returned %lld ms after the flag\n", c.name, static_cast<long long>(afterMs));
    EXPECT_EQ(ending.text, "stopped");
    EXPECT_EQ(ending.kind, NetErrorKind::kStopped);
    EXPECT_LT(afterMs, kStopBoundMs);
}

const StopCase kCases[] = {
    {"ConnectInProgress", false,
     [](int port, StopFlag stop) { openConnection("127.0.0.1", port, false, "", kLongTimeoutMs, stop); }},
    {"TlsHandshake", true,
     [](int port, StopFlag stop) { openConnection("127.0.0.1", port, true, "", kLongTimeoutMs, stop); }},
    {"HttpRequest", true,
     [](int port, StopFlag stop) {
         httpFetch(Url{false, "127.0.0.1", port, ""}, "GET", "/iqd.json", "", kLongTimeoutMs, stop);
     }},
    {"WebSocketUpgrade", true,
     [](int port, StopFlag stop) { wsConnect(Url{false, "127.0.0.1", port, ""}, "", "", kLongTimeoutMs, stop); }},
};

INSTANTIATE_TEST_SUITE_P(Waits, StopBounds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(StopBounds, AFlagSetBeforehandStopsBeforeAnyConnect) {
    std::atomic<uint8_t> stop{1};
    net_test::ScriptedServer server([&](int fd) { net_test::waitForPeerClose(fd, kLongTimeoutMs); });
    std::string text = "no error";
    try {
        openConnection("127.0.0.1", server.port(), false, "", kLongTimeoutMs, &stop);
    } catch (const NetError& error) {
        text = error.what();
    }
    EXPECT_EQ(text, "stopped");
}

}  // namespace
