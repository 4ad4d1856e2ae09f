#pragma once

// Name lookup that ends by a deadline or a stop, whatever the system's resolver does.

#include <chrono>
#include <string>
#include <vector>

#include "net/socket_platform.h"
#include "net/stop_flag.h"

namespace quorvan_net {

struct ResolvedAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    sockaddr_storage address{};
    int length = 0;
};

// The stream addresses of host:port in the resolver's order. An IP literal never reaches
// the resolver's network path. Throws NetError kResolve "cannot resolve HOST" or
// "cannot resolve HOST (timed out)", or kStopped.
std::vector<ResolvedAddress> resolveHost(const std::string& host, int port,
                                         std::chrono::steady_clock::time_point deadline, StopFlag stop);

// The text of a lookup that did not finish in time.
std::string resolveTimedOutText(const std::string& host);

}  // namespace quorvan_net
