#pragma once

// A loopback listener whose accept queue is full: further SYNs are dropped, so a connect to
// it stays in progress until its time limit.

#include <memory>
#include <vector>

#include "net/connection.h"
#include "net/net_error.h"
#include "support/loopback.h"

namespace net_test {

class FullListener {
public:
    FullListener() : listener_(0) {
        for (int i = 0; i < kFillers; ++i) {
            try {
                fillers_.push_back(quorvan_net::openConnection("127.0.0.1", port(), false, "", kFillerLimitMs));
            } catch (const quorvan_net::NetError&) {
                // The queue is full already.
            }
        }
    }
    int port() const { return listener_.port(); }

private:
    static constexpr int kFillers = 3;
    static constexpr int kFillerLimitMs = 200;

    LoopbackListener listener_;
    std::vector<std::unique_ptr<quorvan_net::Connection>> fillers_;
};

}  // namespace net_test
