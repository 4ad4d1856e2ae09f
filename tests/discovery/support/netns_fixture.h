#pragma once

// Tests whose discovery runs inside a fresh pair of network namespaces: skipped, with the
// reason, where namespaces cannot be made (not root, no iproute2).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discover_servers.h"
#include "netns_pair.h"

namespace discovery_test {

using Clock = std::chrono::steady_clock;

inline long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Far beyond any time-out asked for; a call that takes longer has hung.
constexpr long long kGenerousBoundMs = 5000;

struct Discovery {
    std::vector<quorvan_net::DiscoveredServer> servers;
    bool listened = false;
    Clock::time_point started;
    long long tookMs = 0;
};

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test_common::netnsUnavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        try {
            pair = std::make_unique<NetnsPair>();
        } catch (const std::exception& e) {
            GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
        }
    }

    // discoverServers called from the client namespace.
    Discovery discover(const std::string& serviceType, int timeoutMs) {
        Discovery d;
        runInNamespace(pair->client(), [&] {
            d.started = Clock::now();
            quorvan_net::DiscoveryResult result = quorvan_net::discoverServers(serviceType, timeoutMs);
            d.servers = std::move(result.servers);
            d.listened = result.listened;
            d.tookMs = msBetween(d.started, Clock::now());
        });
        return d;
    }

    std::unique_ptr<NetnsPair> pair;
};

}  // namespace discovery_test
