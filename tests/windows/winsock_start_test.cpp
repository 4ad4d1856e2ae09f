// Winsock as the transport uses it: started by the transport itself, and the
// refusals of a connect in words the user can read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <winsock2.h>

#include "common/error_of.h"
#include "net/connection.h"
#include "net/net_error.h"
#include "support/fresh_process.h"
#include "support/loopback_server.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using win_test::LoopbackServer;
using win_test::ServerStream;

constexpr auto errorOf = &test_common::errorOf<NetError>;

// Real Windows answers a refused loopback connect only after its SYN retries (about 2 s).
const int kConnectTimeoutMs = 10000;

// What the fresh process checks: nothing but openConnection has started Winsock.
void checkTransportStartsWinsock(int closedPort) {
    ASSERT_EQ(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    ASSERT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    EXPECT_EQ(errorOf([&] { openConnection("127.0.0.1", closedPort, false, "", kConnectTimeoutMs); }),
              "connection refused (127.0.0.1:" + std::to_string(closedPort) + ")");
    SOCKET afterwards = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(afterwards, INVALID_SOCKET);
    ::closesocket(afterwards);

    LoopbackServer server([](ServerStream& stream) { stream.sendText(stream.readUntil("\n")); });
    auto connection = openConnection("127.0.0.1", server.port(), false, "", kConnectTimeoutMs);
    connection->sendAll("hello\n", 6);
    std::string echoed;
    char buffer[16];
    for (int attempt = 0; attempt < 20 && echoed.size() < 6; ++attempt)
        echoed.append(buffer, connection->receive(buffer, sizeof buffer, 1000));
    EXPECT_EQ(echoed, "hello\n");
}

// Any earlier case of this process may have started Winsock: this one runs in a new one.
TEST(WinsockStart, TheTransportStartsWinsockItself) {
    if (!win_test::isFreshProcess()) {
        int closedPort = win_test::closedPort();
        ASSERT_GT(closedPort, 0);
        win_test::runThisCaseInFreshProcess(std::to_string(closedPort));
        return;
    }
    checkTransportStartsWinsock(std::stoi(win_test::freshProcessValue()));
}

struct RefusedCase {
    const char* name;
    const char* host;
    bool secure;
    bool listenedBefore;  // a server had the port and has stopped
};

TEST(WinsockConnect, RefusedConnectionsNameHostAndPort) {
    const RefusedCase cases[] = {
        {"nothing ever listened", "127.0.0.1", false, false},
        {"the server has stopped", "127.0.0.1", false, true},
        {"secure, before any TLS", "127.0.0.1", true, false},
        {"by name", "localhost", false, true},
    };
    for (const RefusedCase& c : cases) {
        int port = win_test::closedPort();
        if (c.listenedBefore) {
            LoopbackServer server(nullptr);
            port = server.port();
        }
        ASSERT_GT(port, 0) << c.name;
        EXPECT_EQ(errorOf([&] { openConnection(c.host, port, c.secure, "", kConnectTimeoutMs); }),
                  "connection refused (" + std::string(c.host) + ":" + std::to_string(port) + ")")
            << c.name;
    }
}

}  // namespace
}  // namespace quorvan_net
