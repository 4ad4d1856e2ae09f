#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/net_error.h"
#include "net/stop_flag.h"

namespace quorvan_net {

// One byte stream to a server (TCP, optionally TLS), owned by exactly one user.
// Abstract so that the HTTP and WebSocket readers can run over a stand-in.
class Connection {
public:
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Returns when every byte was handed to the socket or the TLS session; size 0 does nothing.
    virtual void sendAll(const void* data, std::size_t size) = 0;
    // 1..capacity bytes, or 0 when nothing arrived within waitMs (at least 1 ms).
    // Throws NetError "connection closed by server" when the peer closed.
    virtual std::size_t receive(void* buffer, std::size_t capacity, int waitMs) = 0;

protected:
    Connection() = default;
};

// Resolves the name and connects within timeoutMs; when secure, also completes the TLS
// handshake (within timeoutMs again) and trusts the server by the system or by the pin.
// Once stop is set, every wait ends within a slice with the kStopped error.
std::unique_ptr<Connection> openConnection(const std::string& host, int port, bool secure,
                                           const std::string& pinnedFingerprint, int timeoutMs,
                                           StopFlag stop = nullptr);

// mbedTLS's text for an error code.
std::string tlsErrorText(int code);

}  // namespace quorvan_net
