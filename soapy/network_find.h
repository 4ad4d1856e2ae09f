#pragma once

// Quorvan servers on the local network (multicast DNS), as the links a find probes.

#include <string>
#include <vector>

namespace quorvan_soapy {

// Per service type (two of them): how long a find without a link listens for answers.
inline constexpr int kDiscoveryListenMs = 1000;

// Links ("https://10.0.0.7:8443") of the Quorvan servers that answered within the listening
// time; empty when discovery is not built in or could not listen.
std::vector<std::string> discoveredLinks();

}  // namespace quorvan_soapy
