#pragma once

// The 101 answer a fake WebSocket server sends, as RFC 6455 asks: the client checks every field.
// Header-only, for test programs that link the transport (POSIX and Windows alike).

#include <string>

#include "net/websocket.h"

namespace test_common {

// The Sec-WebSocket-Key of an upgrade request ("" without one).
inline std::string upgradeKeyOf(const std::string& request) {
    const std::string name = "\r\nSec-WebSocket-Key: ";
    const std::size_t at = request.find(name);
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

inline std::string upgradeAnswerTo(const std::string& request) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           quorvan_net::wsAcceptValue(upgradeKeyOf(request)) + "\r\n\r\n";
}

}  // namespace test_common
