#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "discovery_report.h"
#include "net_command_support.h"

namespace {

// As long as the plug-in listens for each service type.
constexpr long kDiscoverTimeoutMs = 2500;
constexpr long kMaxDiscoverTimeoutMs = 600000;

int discoverUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net discover [--timeout MS] [--json] [--all]\n"
                 "  Looks for Quorvan servers on this network by multicast DNS (\"_https._tcp\", then\n"
                 "  \"_http._tcp\"; MS each, default 2500) and prints each as a link to paste and its name.\n"
                 "  --all   every instance of those service types, with its TXT strings (for diagnosis)\n"
                 "  --json  one JSON object: {\"servers\":[{\"link\",\"name\",\"service\",\"host\",\"port\",\n"
                 "          \"txt\",\"quorvan\"}]}\n"
                 "  exit status: 0 found, 1 nothing found, 2 usage\n");
    return status;
}

struct DiscoverOptions {
    long timeoutMs = kDiscoverTimeoutMs;
    bool json = false;
    bool all = false;
};

bool parseDiscoverOptions(int argc, char** argv, DiscoverOptions& o) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--timeout") && i + 1 < argc) {
            if (!net_command::parseNumber(argv[++i], 1, kMaxDiscoverTimeoutMs, o.timeoutMs)) return false;
        } else if (!std::strcmp(arg, "--json")) {
            o.json = true;
        } else if (!std::strcmp(arg, "--all")) {
            o.all = true;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<discovery_report::Found> browseBoth(int timeoutMs) {
    std::vector<discovery_report::Found> found;
    for (const bool secure : {true, false}) {
        const char* type = secure ? quorvan_net::kSecureServiceType : quorvan_net::kPlainServiceType;
        for (quorvan_net::DiscoveredServer& server : quorvan_net::discoverServers(type, timeoutMs))
            found.push_back({secure, std::move(server)});
    }
    return found;
}

}  // namespace

int runDiscoverCommand(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return discoverUsage(stdout, 0);
    DiscoverOptions o;
    if (!parseDiscoverOptions(argc, argv, o)) return discoverUsage(stderr, net_command::kUsageError);

    const auto servers = discovery_report::listed(browseBoth(static_cast<int>(o.timeoutMs)), o.all);
    const std::string out = o.json ? discovery_report::json(servers) : discovery_report::text(servers, o.all);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!servers.empty()) return net_command::kOk;
    if (!o.json)
        std::fprintf(stderr, "%s\n", o.all ? "nothing answered on this network" : "no Quorvan server answered on this network");
    return net_command::kNetworkError;
}
