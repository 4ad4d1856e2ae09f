#pragma once

#include <string>
#include <vector>

namespace quorvan_net {

// Windows: asks the system's chain engine whether the certificates the server
// sent (leaf first, DER) are trusted for host. "" when trusted, else a reason.
// Elsewhere mbedTLS decides against the CA store and this is never called.
std::string systemTrustCheck(const std::string& host, const std::vector<std::vector<unsigned char>>& chain);

}  // namespace quorvan_net
