#pragma once

// What the network commands share: time-outs and how a network failure becomes output and
// an exit status.

#include <cstdio>

#include <string>

#include "args/exit_status.h"
#include "args/options.h"
#include "net/clean_text.h"
#include "net/fingerprint_text.h"
#include "net/net_error.h"

namespace net_command {

constexpr long kDefaultTimeoutMs = 5000;
constexpr long kMaxTimeoutMs = 3600000;

// --pin takes only a fingerprint as a certificate error prints it: a mistyped one is a
// usage error before any connection, not a refused certificate after one.
inline args::Option pinOption(std::string& into) {
    args::Option option = args::value("--pin", [&into](const char* value) {
        into = value;
        return quorvan_net::isFingerprintText(into);
    });
    option.expected = std::string("a SHA-256 fingerprint, ") + quorvan_net::kFingerprintForm +
                      " (as printed after \"fingerprint:\")";
    return option;
}

// An untrusted certificate's fingerprint, which the user may pass to --pin.
inline void printFingerprint(const quorvan_net::NetError& error) {
    if (auto* cert = dynamic_cast<const quorvan_net::CertError*>(&error))
        std::fprintf(stderr, "fingerprint: %s\n", cert->fingerprint.c_str());
}

// Prints the failure the way a user can act on it and gives the exit status.
inline args::ExitStatus reportFailure(const quorvan_net::NetError& error) {
    std::fprintf(stderr, "%s\n", quorvan_net::cleanText(error.what()).c_str());
    if (error.kind() != quorvan_net::NetErrorKind::kTlsTrust) return args::ExitStatus::kFailure;
    printFingerprint(error);
    return args::ExitStatus::kUntrusted;
}

}  // namespace net_command
