#pragma once

// Beginnings of server texts that the client reads: written by the server, matched by the
// client, so both name them here.

namespace quorvan_net {

// The reason of a close with code 4005, before "N of M users".
constexpr char kServerFullLead[] = "server full: ";
// A refused call's "lastError" while nobody with control has started the receiver.
constexpr char kNotRunningLead[] = "not running";

}  // namespace quorvan_net
