#pragma once

// Reading a TLS connection until the server closes it. Bounded by time, not by reads: a TLS 1.3
// ticket can end a wait early with nothing read.

#include <string>

#include "net/connection.h"
#include "net/net_error.h"
#include "test_timing.h"

namespace net_test {

struct ReadToClose {
    std::string text;
    bool closed = false;      // the connection reported its end
    std::string closeError;   // how it did
};

inline ReadToClose readToClose(quorvan_net::Connection& connection, long long limitMs, int waitMs = 200) {
    ReadToClose out;
    char buffer[4096];
    Stopwatch watch;
    while (watch.elapsedMs() < limitMs) {
        try {
            out.text.append(buffer, connection.receive(buffer, sizeof buffer, waitMs));
        } catch (const quorvan_net::NetError& error) {
            out.closed = true;
            out.closeError = error.what();
            return out;
        }
    }
    return out;
}

}  // namespace net_test
