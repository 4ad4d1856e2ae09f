#pragma once

// How probe and stream report a probe that failed: the text a user sees and the exit status.

#include <cstdio>

#include "net_command_support.h"
#include "client/server_probe.h"

namespace net_command {

// Untrusted certificate: 3 with its fingerprint; closed by the server: 4; else 1.
inline int reportProbeFailure(const quorvan_net::NetError& error) {
    using namespace quorvan_net;
    if (dynamic_cast<const CertError*>(&error)) return reportFailure(error);
    std::fprintf(stderr, "%s\n", probeFailureText(error).c_str());
    return dynamic_cast<const ClosedError*>(&error) ? kClosedByServer : kNetworkError;
}

}  // namespace net_command
