#pragma once

namespace quorvan_net {

// The "event" member of a server's "event" message: the receiver is gone for its users.
constexpr int kEventUnplugged = 2;
constexpr int kEventFailed = 4;

}  // namespace quorvan_net
