/*
 * Runs discovery against two real responders, avahi-daemon and a python-zeroconf script, each
 * started in the responder namespace with known services. The tests check name, host, port, TXT
 * and result order for each announced service type. When a tool is missing, its test fails with
 * the reason rather than being skipped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/netns_fixture.h"
#include "support/real_responders.h"

namespace discovery_test {
namespace {

using quorvan_net::DiscoveredServer;

// As long as the plug-in listens.
constexpr int kListenMs = 2500;

// The rack is announced under both service types and the printer only under the secure one, so the
// secure browse finds two servers and the plain browse finds one.
const std::vector<AnnouncedService> kRackAndPrinter = {
    {"Quorvan Test Rack", "_https._tcp", 8443, {"path=/"}},
    {"Quorvan Test Rack", "_http._tcp", 8073, {}},
    {"Office Printer", "_https._tcp", 443, {}},
};

void expectServer(const DiscoveredServer& s, const std::string& name, int port, const std::vector<std::string>& txt) {
    SCOPED_TRACE(name);
    EXPECT_EQ(s.name, name);
    // Both responders run on the responder side, so every host is its address.
    EXPECT_EQ(s.host, kResponderAddress);
    EXPECT_EQ(s.port, port);
    EXPECT_EQ(s.txt, txt);
}

TEST_F(NetnsTest, AvahiDaemonAnnouncesTheRackUnderBothTypes) {
    const std::string reason = avahiUnavailableReason();
    ASSERT_TRUE(reason.empty()) << reason;
    AvahiResponder avahi(*pair, kRackAndPrinter);

    const Discovery secure = discover(quorvan_net::kSecureServiceType, kListenMs);
    ASSERT_EQ(secure.servers.size(), 2u);  // in name order
    expectServer(secure.servers[0], "Office Printer", 443, {});
    expectServer(secure.servers[1], "Quorvan Test Rack", 8443, {"path=/"});
    EXPECT_FALSE(quorvan_net::isQuorvanServer(secure.servers[0]));
    EXPECT_TRUE(quorvan_net::isQuorvanServer(secure.servers[1]));
    // Discovery listens for the full period even after servers have been found.
    EXPECT_GE(secure.tookMs, kListenMs);
    EXPECT_LT(secure.tookMs, kListenMs + kGenerousBoundMs);

    const Discovery plain = discover(quorvan_net::kPlainServiceType, kListenMs);
    ASSERT_EQ(plain.servers.size(), 1u);
    expectServer(plain.servers[0], "Quorvan Test Rack", 8073, {});  // avahi's empty TXT string left out
}

TEST_F(NetnsTest, PythonZeroconfAnnouncesTheRack) {
    const std::string reason = zeroconfUnavailableReason();
    ASSERT_TRUE(reason.empty()) << reason;
    ZeroconfResponder zeroconf(*pair, {{"Quorvan Zeroconf Rack", "_https._tcp", 8443, {"path=/", "v=1"}},
                                       {"Media Box", "_https._tcp", 9443, {}}});

    const Discovery d = discover(quorvan_net::kSecureServiceType, kListenMs);
    ASSERT_EQ(d.servers.size(), 2u);
    expectServer(d.servers[0], "Media Box", 9443, {});
    expectServer(d.servers[1], "Quorvan Zeroconf Rack", 8443, {"path=/", "v=1"});
    // Only _https._tcp services are announced here, so a short browse of the plain type finds
    // nothing.
    EXPECT_TRUE(discover(quorvan_net::kPlainServiceType, 600).servers.empty());
}

}  // namespace
}  // namespace discovery_test
