/*
 * Reads the IPv4 adapter list with GetAdaptersAddresses into a byte buffer, keeps adapters that
 * are up, not loopback and allow multicast, and returns every IPv4 unicast address of each.
 */
#ifdef _WIN32

#include "discovery/interface_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace quorvan_net {
namespace mdns {

namespace {

constexpr ULONG kFirstBufferSize = 16 * 1024;
// The DNS server, multicast and anycast lists are not needed; only unicast addresses are read.
constexpr ULONG kAdapterFlags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;

// The adapter list in `buffer`; once more with the size Windows asks for when 16 KiB is short.
bool readAdapters(std::vector<unsigned char>& buffer) {
    ULONG size = kFirstBufferSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        buffer.assign(size, 0);
        auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        const ULONG result = ::GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, first, &size);
        if (result == NO_ERROR) return true;
        // On ERROR_BUFFER_OVERFLOW the call has set `size` to what it needs, so the second pass
        // allocates that; if the list grew in between, the function gives up.
        if (result != ERROR_BUFFER_OVERFLOW) return false;
    }
    return false;
}

bool usable(const IP_ADAPTER_ADDRESSES& adapter) {
    return adapter.OperStatus == IfOperStatusUp && adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
           !(adapter.Flags & IP_ADAPTER_NO_MULTICAST);
}

}  // namespace

std::vector<uint32_t> usableInterfaceAddresses() {
    std::vector<uint32_t> addresses;
    std::vector<unsigned char> buffer;
    if (!readAdapters(buffer)) return addresses;
    // The adapters are a linked list inside `buffer`, which must outlive this loop.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (!usable(*adapter)) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        }
    }
    return addresses;
}

}  // namespace mdns
}  // namespace quorvan_net

#endif
