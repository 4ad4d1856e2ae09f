/*
 * Runs the probe command: it reads the options and the one server LINK, completes the link's token
 * from a file or the environment, asks the server what it offers and writes the answer as text or
 * as one JSON object on standard output. readProbeOptions fills a ProbeOptions that
 * runProbeCommand then hands to probeServer. Stop handlers go in before the probe, so a signal can
 * end it through the stop flag. A NetError becomes a line on standard error and an exit status
 * through reportProbeFailure.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "link_argument.h"
#include "net_command_support.h"
#include "probe_failure.h"
#include "probe_report.h"
#include "stream_command/stream_console.h"
#include "client/server_probe.h"

namespace {

using args::ExitStatus;

struct ProbeOptions {
    quorvan_net::ServerLink link;
    bool haveLink = false;
    std::string tokenFile;
    std::string pin;
    // Default of kProbeTimeoutMs (8000); --timeout accepts 1 up to kMaxTimeoutMs.
    long timeoutMs = net_command::kProbeTimeoutMs;
    bool json = false;
};

// Scrubs the link argument's token from argv.
args::Outcome readProbeOptions(int argc, char** argv, ProbeOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        net_command::pinOption(o.pin),
        link_argument::tokenFileOption(o.tokenFile),
        args::whole("--timeout", 1L, net_command::kMaxTimeoutMs, o.timeoutMs),
        args::flag("--json", o.json),
    };
    const args::Outcome outcome = args::parse(argc, argv, options, link_argument::operand(o.link, o.haveLink), error);
    if (outcome != args::Outcome::kRun) return outcome;
    // Help and usage errors have already returned, so `probe --help` needs no LINK.
    if (!o.haveLink) return args::refuse(error, "a server LINK is required");
    // Runs only once the link is known, because it chooses between the link's own token, the file
    // and the environment.
    if (!link_argument::completeToken(o.link, o.tokenFile, error)) return args::Outcome::kUsageError;
    return outcome;
}

}  // namespace

ExitStatus runProbeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    ProbeOptions o;
    const auto read = [&](std::string& error) { return readProbeOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("probe", help::usage(help::kProbeHelp), read)) return *ended;

    stream_console::installStopHandlers();
    try {
        // The cast cannot overflow: the value is at most kMaxTimeoutMs (3600000).
        const ServerInfo info = probeServer(o.link, o.pin, static_cast<int>(o.timeoutMs), stream_console::stopFlag());
        const std::string server = linkText(o.link);
        const std::string out = o.json ? probe_report::json(server, info) + "\n" : probe_report::text(server, info);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return ExitStatus::kSuccess;
    } catch (const NetError& error) {
        return net_command::reportProbeFailure(error);
    }
}
