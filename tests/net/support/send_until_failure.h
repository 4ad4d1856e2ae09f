#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "net/connection.h"

namespace net_test {

// Sends blocks until the connection reports a failure (the peer has gone away) and
// returns its text; empty when it never failed within about a second.
inline std::string sendUntilFailure(quorvan_net::Connection& connection) {
    std::vector<char> block(65536, 'x');
    for (int attempt = 0; attempt < 200; ++attempt) {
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
