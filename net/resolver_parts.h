#pragma once

// What both platforms' resolvers share.

#include <cstring>
#include <string>
#include <vector>

#include "net/resolver.h"

namespace quorvan_net {

// Stream sockets over TCP, any family; flags as given.
addrinfo streamHints(int flags);

// Fills out for an IP literal without asking the resolver; false for a name.
bool resolveNumeric(const std::string& host, int port, std::vector<ResolvedAddress>& out);

// Copies one entry of a resolver's answer (addrinfo or its wide-character twin).
template <class Entry>
void appendAddress(const Entry& entry, std::vector<ResolvedAddress>& out) {
    if (entry.ai_addr == nullptr || entry.ai_addrlen > sizeof(sockaddr_storage)) return;
    ResolvedAddress address;
    address.family = entry.ai_family;
    address.socketType = entry.ai_socktype;
    address.protocol = entry.ai_protocol;
    std::memcpy(&address.address, entry.ai_addr, entry.ai_addrlen);
    address.length = static_cast<int>(entry.ai_addrlen);
    out.push_back(address);
}

[[noreturn]] void throwNotResolved(const std::string& host);
[[noreturn]] void throwResolveTimedOut(const std::string& host);

}  // namespace quorvan_net
