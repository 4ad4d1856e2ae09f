#pragma once

#include <string>
#include <vector>

#include "net/trust_reason.h"

namespace quorvan_net {

// Windows: asks the system's chain engine about the certificates the server sent
// (leaf first, DER). serverName is the host name to check; "" leaves the name to the
// caller (IP literals, which we match ourselves). No problem means trusted.
// Elsewhere mbedTLS decides against the CA store and this is never called.
TrustProblems systemTrustCheck(const std::string& serverName, const std::vector<std::vector<unsigned char>>& chain);

}  // namespace quorvan_net
