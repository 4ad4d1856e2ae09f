#pragma once

// How probe and stream probe a server and report a probe that failed: the text a user
// sees and the exit status.

#include <cstdio>

#include "net_command_support.h"
#include "client/server_probe.h"

namespace net_command {

// As long as the plug-in's probe waits.
constexpr long kProbeTimeoutMs = 8000;

// Untrusted certificate: its fingerprint too; closed by the server (blocked, full).
inline args::ExitStatus reportProbeFailure(const quorvan_net::NetError& error) {
    using namespace quorvan_net;
    if (dynamic_cast<const CertError*>(&error)) return reportFailure(error);
    std::fprintf(stderr, "%s\n", probeFailureText(error).c_str());
    return dynamic_cast<const ClosedError*>(&error) ? args::ExitStatus::kClosedByServer : args::ExitStatus::kFailure;
}

}  // namespace net_command
