#pragma once

// When a lost connection is worth another try, and how long to wait before it.

#include <cstdint>
#include <random>

#include "net/net_error.h"

namespace quorvan_net {

// Where in a connection attempt a failure happened.
enum class ConnectionStep : int {
    kDescription = 0,  // fetching the server's description
    kWebSocket,        // opening the WebSocket, greeting
    kSelect,           // selecting the receiver, reading its parameters
    kStart,            // checking the rate, first tuning, Init
    kStreaming,        // the main loop
};

// "description", "WebSocket", "select", "start", "streaming".
const char* connectionStepName(ConnectionStep step);

struct ConnectionLoss {
    NetErrorKind kind = NetErrorKind::kNetwork;
    int closeCode = 0;  // for kClosed
    ConnectionStep step = ConnectionStep::kDescription;
};

// true when waiting and connecting again may mend it: the network, a silent or restarted
// server. A refusal by the server, a certificate, or a choice the server does not offer
// stays as it is however often it is tried.
bool worthRetrying(const ConnectionLoss& loss);

// Seconds before try `attempt` (1, 2, ...): 1, 2, 4, 8, 16, then 30, each moved by
// jitter (-1..1) times a fifth, never above 30.
double retryDelaySeconds(int attempt, double jitter);

// The waits of one loss; reset when a connection comes back.
class RetryWaits {
public:
    RetryWaits();
    void reset() { attempt_ = 0; }
    // The next attempt's number.
    int nextAttempt() { return ++attempt_; }
    double delayFor(int attempt);

private:
    int attempt_ = 0;
    std::minstd_rand random_;
};

}  // namespace quorvan_net
