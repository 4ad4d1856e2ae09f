#pragma once

// What the network commands share: time-outs and how a network failure becomes output and
// an exit status.

#include <cstdio>

#include "args/exit_status.h"
#include "net/net_error.h"

namespace net_command {

constexpr long kDefaultTimeoutMs = 5000;
constexpr long kMaxTimeoutMs = 3600000;

// An untrusted certificate's fingerprint, which the user may pass to --pin.
inline void printFingerprint(const quorvan_net::NetError& error) {
    if (auto* cert = dynamic_cast<const quorvan_net::CertError*>(&error))
        std::fprintf(stderr, "fingerprint: %s\n", cert->fingerprint.c_str());
}

// Prints the failure the way a user can act on it and gives the exit status.
inline args::ExitStatus reportFailure(const quorvan_net::NetError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    if (error.kind() != quorvan_net::NetErrorKind::kTlsTrust) return args::ExitStatus::kFailure;
    printFingerprint(error);
    return args::ExitStatus::kUntrusted;
}

}  // namespace net_command
