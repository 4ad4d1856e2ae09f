#include "discovery/discover_servers.h"

namespace quorvan_net {

// Placeholder until the multicast DNS browser exists: nothing is found.
std::vector<DiscoveredServer> discoverServers(const std::string&, int) { return {}; }

}  // namespace quorvan_net
