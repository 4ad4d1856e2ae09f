#pragma once

#include <string>
#include <vector>

namespace quorvan_net {

// The address bytes of a host that is an IP literal: 4 for dotted IPv4, 16 for IPv6
// written without brackets (a "%zone" suffix is left out). Empty for a host name.
std::vector<unsigned char> ipLiteralBytes(const std::string& host);

}  // namespace quorvan_net
