#pragma once

// How probe and stream probe a server and report a probe that failed: the text a user
// sees and the exit status.

#include <cstdio>

#include "client/error_text.h"
#include "client/server_probe.h"
#include "net_command_support.h"

namespace net_command {

// As long as the plug-in's probe waits.
constexpr long kProbeTimeoutMs = 8000;

// Untrusted certificate: its fingerprint too; closed by the server (blocked, full);
// stopped by a signal.
inline args::ExitStatus reportProbeFailure(const quorvan_net::NetError& error) {
    using quorvan_net::NetErrorKind;
    std::fprintf(stderr, "%s\n", quorvan_net::userErrorText(error, quorvan_net::ErrorSetting::kProbe).c_str());
    switch (error.kind()) {
        case NetErrorKind::kTlsTrust: printFingerprint(error); return args::ExitStatus::kUntrusted;
        case NetErrorKind::kClosed: return args::ExitStatus::kClosedByServer;
        case NetErrorKind::kStopped: return args::ExitStatus::kInterrupted;
        default: return args::ExitStatus::kFailure;
    }
}

}  // namespace net_command
