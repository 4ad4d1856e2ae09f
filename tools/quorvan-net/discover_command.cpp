/*
 * Runs the discover subcommand. It listens for the secure and then the plain service type, each
 * for the timeout, so a run can take twice as long as the timeout. It then prints the listed
 * servers as text lines or as one JSON object. The command succeeds only when at least one server
 * is listed; otherwise it fails, with a note on standard error unless JSON was asked for.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "discovery_report.h"

namespace {

// As long as the plug-in listens for each service type.
constexpr long kDiscoverTimeoutMs = 2500;
// Upper bound for --timeout in milliseconds, ten minutes.
constexpr long kMaxDiscoverTimeoutMs = 600000;

using args::ExitStatus;

struct DiscoverOptions {
    long timeoutMs = kDiscoverTimeoutMs;
    bool json = false;
    bool all = false;
};

args::Outcome readDiscoverOptions(int argc, char** argv, DiscoverOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        args::whole("--timeout", 1L, kMaxDiscoverTimeoutMs, o.timeoutMs),
        args::flag("--json", o.json),
        args::flag("--all", o.all),
    };
    return args::parse(argc, argv, options, {}, error);
}

// false when discovery could not listen at all.
bool browseBoth(int timeoutMs, std::vector<discovery_report::Found>& found) {
    // If either browse cannot listen, the browsing stops and the command fails, even when the
    // first browse already found servers.
    for (const bool secure : {true, false}) {
        const char* type = secure ? quorvan_net::kSecureServiceType : quorvan_net::kPlainServiceType;
        quorvan_net::DiscoveryResult result = quorvan_net::discoverServers(type, timeoutMs);
        if (!result.listened) return false;
        for (quorvan_net::DiscoveredServer& server : result.servers) found.push_back({secure, std::move(server)});
    }
    return true;
}

}  // namespace

ExitStatus runDiscoverCommand(int argc, char** argv) {
    DiscoverOptions o;
    const auto read = [&](std::string& error) { return readDiscoverOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("discover", help::usage(help::kDiscoverHelp), read)) return *ended;

    std::vector<discovery_report::Found> found;
    // The timeout fits an int because --timeout is at most 600000.
    if (!browseBoth(static_cast<int>(o.timeoutMs), found)) {
        std::fprintf(stderr, "quorvan-net discover: %s\n", quorvan_net::kNoDiscoverySocket);
        return ExitStatus::kFailure;
    }
    const auto servers = discovery_report::listed(found, o.all);
    const std::string out = o.json ? discovery_report::json(servers) : discovery_report::text(servers, o.all);
    // Written even when nothing is listed, so JSON output is always a complete object.
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!servers.empty()) return ExitStatus::kSuccess;
    if (!o.json)
        std::fprintf(stderr, "%s\n", o.all ? "nothing answered on this network" : "no Quorvan server answered on this network");
    return ExitStatus::kFailure;
}
