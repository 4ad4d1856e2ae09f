// Name lookup through the system's asynchronous resolver (GetAddrInfoExW): an IP literal
// never waits, "localhost" resolves, a stop or a passed deadline ends the wait with its own
// text, and a cancelled lookup leaves nothing that stops a later one from working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error_of.h"
#include "net/connection.h"
#include "net/resolver.h"
#include "support/loopback_server.h"

namespace quorvan_net {
namespace {

using ::testing::AnyOf;
using Clock = std::chrono::steady_clock;

constexpr auto errorOf = &test_common::errorOf<NetError>;
constexpr auto kGenerous = std::chrono::seconds(10);

TEST(Resolver, AnIpLiteralIsTakenAsItIsEvenWithNoTimeLeft) {
    const std::vector<ResolvedAddress> addresses = resolveHost("127.0.0.1", 8073, Clock::now(), nullptr);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].family, AF_INET);
    const auto& address = reinterpret_cast<const sockaddr_in&>(addresses[0].address);
    EXPECT_EQ(ntohs(address.sin_port), 8073);
}

TEST(Resolver, LocalhostResolvesAndConnects) {
    win_test::LoopbackServer server([](win_test::ServerStream&) {});
    EXPECT_FALSE(resolveHost("localhost", server.port(), Clock::now() + kGenerous, nullptr).empty());
    EXPECT_EQ(errorOf([&] { openConnection("localhost", server.port(), false, "", 5000); }), "no error");
}

TEST(Resolver, AStopBeforeTheLookupEndsIt) {
    std::atomic<uint8_t> stop{1};
    const std::string error = errorOf([&] { resolveHost("localhost", 80, Clock::now() + kGenerous, &stop); });
    EXPECT_EQ(error, "stopped");
}

// The system may answer "localhost" at once; otherwise the lookup is cancelled as late.
TEST(Resolver, ADeadlineThatHasPassedCancelsALookupStillRunning) {
    const std::string error = errorOf([&] { resolveHost("localhost", 80, Clock::now(), nullptr); });
    std::printf("a lookup with no time left: %s\n", error.c_str());
    EXPECT_THAT(error, AnyOf("no error", "cannot resolve localhost (timed out)"));
    EXPECT_FALSE(resolveHost("localhost", 80, Clock::now() + kGenerous, nullptr).empty());
}

}  // namespace
}  // namespace quorvan_net
