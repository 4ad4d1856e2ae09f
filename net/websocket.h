#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/stop_flag.h"
#include "net/url.h"

namespace quorvan_net {

struct WsMessage {
    bool binary = false;  // opcode 2; text otherwise
    std::vector<uint8_t> data;
};

// A client WebSocket owned by one thread; destroying it closes the connection
// without a close frame (wsClose sends one).
class WebSocket {
public:
    // Takes over a connection on which the upgrade already succeeded; initialBytes
    // are what arrived after the upgrade answer.
    WebSocket(std::unique_ptr<Connection> connection, std::vector<uint8_t> initialBytes);
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    std::unique_ptr<Connection> connection;
    // Received bytes are [rxConsumed, rxFilled) of rxBuffer; the space after them is reused.
    std::vector<uint8_t> rxBuffer;
    std::size_t rxConsumed = 0;
    std::size_t rxFilled = 0;
    std::vector<uint8_t> fragments;
    bool fragmentsBinary = false;
    bool closeSent = false;
};

// Connects and upgrades url.path + target; a set stop flag ends it within a read slice.
std::unique_ptr<WebSocket> wsConnect(const Url& url, const std::string& target, const std::string& pinnedFingerprint,
                                     int timeoutMs, StopFlag stop = nullptr);
// true with a whole message; false when none completed within timeoutMs.
// Throws ClosedError for a close frame from the server.
bool wsReceive(WebSocket& socket, WsMessage& message, int timeoutMs);
void wsSendText(WebSocket& socket, const std::string& text);
// Sends one close frame (code 1000) unless one was sent already; never throws.
void wsClose(WebSocket& socket);

// base64(SHA-1(key + the RFC 6455 GUID)): the Sec-WebSocket-Accept a server answers a key with
// ("" should SHA-1 fail, which no answer matches).
std::string wsAcceptValue(const std::string& key);

// One masked frame with FIN set, as sent by a client.
std::vector<uint8_t> wsClientFrame(int opcode, const uint8_t* payload, std::size_t size);

}  // namespace quorvan_net
