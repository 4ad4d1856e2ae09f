#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan_sim {

// A user's WebSocket as the simulator's logic sees it. Implementations are thread-safe:
// the protocol handler and the receivers' threads send through the same outlet.
class Outlet {
public:
    virtual ~Outlet() = default;
    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::vector<uint8_t> bytes) = 0;
    // WebSocket close handshake with the given code; queued messages go out first.
    virtual void close(uint16_t code, std::string reason) = 0;
    // Drops the TCP connection without a close frame (a server that dies mid-stream).
    virtual void abort() = 0;
    virtual void ping() = 0;
    // Bytes handed over but not yet written to the socket.
    virtual size_t queuedBytes() const = 0;
};

}  // namespace quorvan_sim
