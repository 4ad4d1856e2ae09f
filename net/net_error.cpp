/*
 * Gives each NetErrorKind the short label used in messages.
 */
#include "net/net_error.h"

namespace quorvan_net {

const char* netErrorKindName(NetErrorKind kind) {
    switch (kind) {
        case NetErrorKind::kNetwork: return "network";
        case NetErrorKind::kRefused: return "refused";
        case NetErrorKind::kTimedOut: return "timed out";
        case NetErrorKind::kResolve: return "resolve";
        case NetErrorKind::kTlsTrust: return "TLS trust";
        case NetErrorKind::kClosed: return "closed";
        case NetErrorKind::kProtocol: return "protocol";
        case NetErrorKind::kStopped: return "stopped";
    }
    // An enum class can hold a value outside the cases above; such a value gets the network label.
    return "network";
}

}  // namespace quorvan_net
