/*
 * When built with QUORVAN_SOAPY_DISCOVERY, listens kDiscoveryListenMs for the secure service type
 * and then for the plain one. It turns each answering Quorvan server with a valid address into a
 * link, secure or plain by the type it answered; otherwise it finds nothing.
 */
#include "soapy/network_find.h"

#include <SoapySDR/Logger.h>

#ifdef QUORVAN_SOAPY_DISCOVERY
#include "discovery/discover_servers.h"
#include "net/url.h"
#endif

namespace quorvan_soapy {

#ifdef QUORVAN_SOAPY_DISCOVERY
std::vector<std::string> discoveredLinks() {
    std::vector<std::string> links;
    for (const bool secure : {true, false}) {
        const char* type = secure ? quorvan_net::kSecureServiceType : quorvan_net::kPlainServiceType;
        const quorvan_net::DiscoveryResult result = quorvan_net::discoverServers(type, kDiscoveryListenMs);
        // A failed listen warns and stops the search, returning only links from an earlier type.
        if (!result.listened) {
            SoapySDR_logf(SOAPY_SDR_WARNING, "quorvan: %s", quorvan_net::kNoDiscoverySocket);
            return links;
        }
        for (const quorvan_net::DiscoveredServer& server : result.servers) {
            const quorvan_net::Url url{secure, server.host, server.port, ""};
            if (quorvan_net::isQuorvanServer(server) && url.valid()) links.push_back(quorvan_net::linkText(url));
        }
    }
    return links;
}
#else
std::vector<std::string> discoveredLinks() { return {}; }
#endif

}  // namespace quorvan_soapy
