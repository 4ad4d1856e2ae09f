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

// The service types our servers announce themselves under.
constexpr char kSecureServiceType[] = "_https._tcp.local";
constexpr char kPlainServiceType[] = "_http._tcp.local";

struct DiscoveryResult {
    std::vector<DiscoveredServer> servers;
    // false: no socket could be opened, so nothing was asked or heard (not "nobody answered").
    bool listened = false;
};

// The text for a browse that could not listen at all.
constexpr char kNoDiscoverySocket[] = "could not open a socket to look for servers on the local network";

// Blocks for timeoutMs and returns every instance of serviceType (such as
// "_https._tcp.local", any case) whose address became known. Returns at once, with nothing,
// when no socket could be opened (listened false) or timeoutMs is not positive.
DiscoveryResult discoverServers(const std::string& serviceType, int timeoutMs);

// Whether an answer is one of our servers: its name begins with "Quorvan" (case counts).
bool isQuorvanServer(const DiscoveredServer& server);

}  // namespace quorvan_net
