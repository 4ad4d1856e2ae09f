/*
 * Shared resolver helpers: hints for TCP stream lookups, a lookup that turns an IP literal into
 * addresses without the network, and the NetError throwers for failed or timed-out lookups.
 */
#include "net/resolver_parts.h"

namespace quorvan_net {

addrinfo streamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

bool resolveNumeric(const std::string& host, int port, std::vector<ResolvedAddress>& out) {
    // The numeric flags make getaddrinfo reject a host name instead of querying DNS, so false
    // sends the caller on to its own lookup.
    const addrinfo hints = streamHints(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) appendAddress(*entry, out);
    freeaddrinfo(list);
    // A literal whose entries appendAddress all skips still counts as not resolved.
    return !out.empty();
}

std::string resolveTimedOutText(const std::string& host) { return "cannot resolve " + host + " (timed out)"; }

void throwNotResolved(const std::string& host) {
    throw NetError("cannot resolve " + host, NetErrorKind::kResolve);
}

void throwResolveTimedOut(const std::string& host) {
    throw NetError(resolveTimedOutText(host), NetErrorKind::kResolve);
}

}  // namespace quorvan_net
