#pragma once

// Reading one received multicast DNS datagram into a browse's caches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/browse_cache.h"

namespace quorvan_net {
namespace mdns {

// Learns the PTR, SRV, TXT and A records of a response, whatever section they stand in.
// Anything that is not a response is dropped; a part that cannot be read ends the parse,
// and what came before it stays learned.
void parseResponse(const uint8_t* data, size_t size, BrowseCache& cache);

// The non-empty character-strings of TXT data, in order; one that would run past the data
// ends the list.
std::vector<std::string> txtStrings(const uint8_t* data, size_t size);

}  // namespace mdns
}  // namespace quorvan_net
