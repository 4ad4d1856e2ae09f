#pragma once

// The IPv4 addresses of the interfaces that multicast DNS can use.

#include <cstdint>
#include <vector>

namespace quorvan_net {
namespace mdns {

// In enumeration order, each in network byte order: interfaces that are up, can multicast
// and are not loopback. Empty when enumeration fails.
std::vector<uint32_t> usableInterfaceAddresses();

}  // namespace mdns
}  // namespace quorvan_net
