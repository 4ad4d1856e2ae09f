// The bridge itself: the client's namespace reaches the server's only through the relay,
// and the relay's black hole cuts it.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace {

using netns_test::BridgeTest;
using std::chrono::milliseconds;

int probe(netns_test::NetnsBridge& bridge, const std::string& link, int timeoutMs) {
    test_common::ChildOptions options;
    options.argv = bridge.inside(bridge.clientNamespace(), {NETNS_TOOL_PATH, "probe", link, "--timeout", std::to_string(timeoutMs)});
    return test_common::runToEnd(options, milliseconds(timeoutMs + 20000)).exitCode;
}

TEST_F(BridgeTest, TheClientReachesTheServerOnlyWhileTheRelayLetsFramesThrough) {
    startSim({"--no-tls"});
    EXPECT_EQ(probe(*bridge, sim->link(), 10000), 0) << "no answer through the relay";
    const netns_test::RelayStats open = bridge->stats();
    EXPECT_GT(open.upBytes, 0u);
    EXPECT_GT(open.downBytes, 0u);
    // The description's connection and the WebSocket's (a lost SYN sent again counts twice).
    EXPECT_GE(open.upOpens, 2u) << "the relay saw no connection opened";

    bridge->impair("blackhole on");
    EXPECT_EQ(probe(*bridge, sim->link(), 1500), 1) << "the probe got through a black hole";
    EXPECT_GT(bridge->stats().upDropped, open.upDropped);

    bridge->impair("blackhole off");
    EXPECT_EQ(probe(*bridge, sim->link(), 10000), 0) << "no answer once the path was healed";
}

}  // namespace
