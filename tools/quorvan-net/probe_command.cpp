#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "link_argument.h"
#include "net_command_support.h"
#include "probe_failure.h"
#include "probe_report.h"
#include "client/server_probe.h"

namespace {

// As long as the plug-in's probe waits.
constexpr long kProbeTimeoutMs = 8000;

int probeUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net probe LINK [--pin FINGERPRINT] [--timeout MS] [--json]\n"
                 "  Asks a server what it offers: narrow channels, its best quality, and its receivers\n"
                 "  with their kind, rates and whether they are free, in use or shared.\n"
                 "  LINK is the server's address or a pasted link (its token is used, never shown).\n"
                 "  exit status: 0 answered, 1 network error, 2 usage, 3 untrusted certificate (its\n"
                 "  fingerprint is printed for --pin), 4 refused by the server (blocked, full)\n");
    return status;
}

}  // namespace

int runProbeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    ServerLink link;
    bool haveLink = false, json = false;
    std::string pin;
    long timeoutMs = kProbeTimeoutMs;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return probeUsage(stdout, 0);
        if (!std::strcmp(arg, "--pin") && i + 1 < argc) {
            pin = argv[++i];
        } else if (!std::strcmp(arg, "--timeout") && i + 1 < argc) {
            if (!net_command::parseNumber(argv[++i], 1, 3600000, timeoutMs)) return probeUsage(stderr, 2);
        } else if (!std::strcmp(arg, "--json")) {
            json = true;
        } else if (arg[0] != '-' && !haveLink) {
            haveLink = true;
            if (!link_argument::take(argv[i], link)) {
                std::fprintf(stderr, "%s\n", link_argument::invalidText());
                return net_command::kUsageError;
            }
        } else {
            return probeUsage(stderr, net_command::kUsageError);
        }
    }
    if (!haveLink) return probeUsage(stderr, net_command::kUsageError);

    try {
        const ServerInfo info = probeServer(link, pin, static_cast<int>(timeoutMs));
        const std::string server = linkText(link);
        const std::string out = json ? probe_report::json(server, info) + "\n" : probe_report::text(server, info);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return net_command::kOk;
    } catch (const NetError& error) {
        return net_command::reportProbeFailure(error);
    }
}
