#pragma once

namespace quorvan_net {

// WebSocket close codes a server ends a session with.
constexpr int kCloseNormal = 1000;
constexpr int kCloseProtocolError = 1002;   // not the protocol or version the server speaks
constexpr int kClosePolicyViolation = 1008; // anything before the hello
constexpr int kCloseBlocked = 4003;
constexpr int kCloseDisconnected = 4004;    // by the server's operator
constexpr int kCloseServerFull = 4005;

}  // namespace quorvan_net
