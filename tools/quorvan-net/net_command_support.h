#pragma once

// What the fetch and ws subcommands share: option values and how a network
// failure becomes output and an exit status.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net_error.h"

namespace net_command {

enum ExitStatus { kOk = 0, kNetworkError = 1, kUsageError = 2, kUntrusted = 3, kClosedByServer = 4 };

const int kDefaultTimeoutMs = 5000;

// A whole decimal number in [minimum, maximum]; false for anything else.
inline bool parseNumber(const char* text, long minimum, long maximum, long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (*end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

// Prints the failure the way a user can act on it and gives the exit status.
inline int reportFailure(const quorvan_net::NetError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    if (auto* cert = dynamic_cast<const quorvan_net::CertError*>(&error)) {
        std::fprintf(stderr, "fingerprint: %s\n", cert->fingerprint.c_str());
        return kUntrusted;
    }
    return kNetworkError;
}

}  // namespace net_command
