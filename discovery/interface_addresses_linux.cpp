/*
 * Lists the IPv4 addresses of interfaces that are up, can multicast and are not loopback, using
 * getifaddrs and freeing its list afterwards.
 */
#ifndef _WIN32

#include "discovery/interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quorvan_net {
namespace mdns {

std::vector<uint32_t> usableInterfaceAddresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address or of another family, such as IPv6 or link-layer, are
        // skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace mdns
}  // namespace quorvan_net

#endif
