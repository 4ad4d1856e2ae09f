#pragma once

// A test case with its own bridge of namespaces: skipped where namespaces cannot be made,
// torn down whatever happens.

#include <gtest/gtest.h>

#include <memory>

#include "netns_bridge.h"
#include "netns_sim.h"
#include "netns_tool.h"

namespace netns_test {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test_common::netnsUnavailableReason();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        bridge = std::make_unique<NetnsBridge>();
    }

    void TearDown() override {
        if (sim) {
            EXPECT_TRUE(sim->stop()) << "the simulator did not stop cleanly";
        }
        sim.reset();
        bridge.reset();
    }

    void startSim(const std::vector<std::string>& args = {}, int port = 0) {
        sim = std::make_unique<NetnsSim>(*bridge, args, port);
    }

    std::unique_ptr<NetnsBridge> bridge;
    std::unique_ptr<NetnsSim> sim;
};

}  // namespace netns_test
