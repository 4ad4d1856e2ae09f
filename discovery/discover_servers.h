#pragma once

// Browsing one DNS-SD service type on the local network by multicast DNS.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan_net {

struct DiscoveredServer {
    std::string name;              // the instance's label, as the responder spelled it
    std::string host;              // dotted IPv4 address of its target host
    int32_t port = 0;              // from its SRV record
    std::vector<std::string> txt;  // non-empty TXT strings, in record order
};

// Blocks for timeoutMs and returns every instance of serviceType (such as
// "_https._tcp.local") whose address became known.
std::vector<DiscoveredServer> discoverServers(const std::string& serviceType, int timeoutMs);

}  // namespace quorvan_net
