#include <cstdint>
#include <cstdlib>

#include "discovery/browse_cache.h"
#include "discovery/dns_names.h"
#include "discovery/dns_query.h"
#include "discovery/dns_response.h"
#include "discovery/mdns_constants.h"

namespace {

using namespace quorvan_net::mdns;

// Every name in the datagram stays within it and within the name length limit.
void checkNames(const uint8_t* data, size_t size) {
    for (size_t offset = 0; offset < size; ++offset) {
        DnsName name;
        size_t end = 0;
        if (!readName(data, size, offset, name, end)) continue;
        if (end > size || end <= offset || name.firstLabel.size() > kMaxNameLength || name.text.size() > 2 * kMaxNameLength)
            std::abort();
    }
}

// What a browse would ask and answer after this datagram, for both types our servers use.
void checkBrowse(const BrowseCache& cache) {
    for (const char* type : {"_https._tcp.local", "_http._tcp.local"}) {
        for (int round = 0; round < 4; ++round) {
            for (const Datagram& query : buildQueries(cache.roundQuestions(type, round), round % 2 == 1))
                if (query.size() > kMaxQuerySize || query.size() <= kHeaderSize) std::abort();
        }
        for (const quorvan_net::DiscoveredServer& server : cache.answer(type))
            if (server.host.size() > 15 || server.port < 0 || server.port > 65535) std::abort();
    }
}

}  // namespace

// One received datagram, as the browser's listening or one-shot socket hands it over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kReceiveBufferSize) return 0;
    BrowseCache cache;
    parseResponse(data, size, cache);
    parseResponse(data, size, cache);  // the same answer again replaces what it taught
    checkNames(data, size);
    checkBrowse(cache);
    return 0;
}
