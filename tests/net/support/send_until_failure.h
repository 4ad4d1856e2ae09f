#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/connection.h"

namespace net_test {

// Sends blocks until the connection reports a failure (the peer has gone away) and
// returns its text. The peer's going may take a while on a busy machine, so this waits for
// the failure itself; empty only when none came within a minute.
inline std::string sendUntilFailure(quorvan_net::Connection& connection) {
    std::vector<char> block(65536, 'x');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            connection.sendAll(block.data(), block.size());
        } catch (const quorvan_net::NetError& e) {
            return e.what();
        }
        ::usleep(5000);
    }
    return {};
}

}  // namespace net_test
