#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "net/tls_session_cache.h"
#include "help/help_page.h"
#include "tool_version.h"

namespace {

using args::ExitStatus;

struct Subcommand {
    const help::Page& page;
    ExitStatus (*run)(int, char**);
};

const Subcommand kSubcommands[] = {
    {help::kDecodeHelp, runDecodeCommand},
    {help::kEncodeHelp, runEncodeCommand},
    {help::kGenerateHelp, runGenerateCommand},
#if QUORVAN_TOOL_HAS_PROTOCOL
    {help::kAnalyseHelp, runAnalyseCommand},
#endif
#if QUORVAN_TOOL_HAS_NET
    {help::kFetchHelp, runFetchCommand},
    {help::kWsHelp, runWsCommand},
#endif
#if QUORVAN_TOOL_HAS_CLIENT
    {help::kProbeHelp, runProbeCommand},
    {help::kStreamHelp, runStreamCommand},
#endif
#if QUORVAN_TOOL_HAS_DISCOVERY
    {help::kDiscoverHelp, runDiscoverCommand},
#endif
};

const Subcommand* findCommand(const char* name) {
    for (const Subcommand& c : kSubcommands)
        if (std::strcmp(name, c.page.command) == 0) return &c;
    return nullptr;
}

bool isHelpWord(const char* argument) {
    return !std::strcmp(argument, "--help") || !std::strcmp(argument, "-h") || !std::strcmp(argument, "help");
}

std::string overview() {
    std::string text =
        "usage: quorvan-net COMMAND [ARGS]\n"
        "       quorvan-net help [COMMAND]\n"
        "       quorvan-net --version\n"
        "\n"
        "commands:\n";
    for (const Subcommand& c : kSubcommands) {
        char line[100];
        std::snprintf(line, sizeof line, "  %-9s %s\n", c.page.command, c.page.summary);
        text += line;
    }
    return text + "\n'quorvan-net COMMAND --help' describes a command.\n";
}

// "unknown command 'NAME'", cut before any query or fragment: a link given in the wrong
// place may carry its token.
std::string unknownCommand(const char* name) {
    const std::string text = name;
    const size_t cut = text.find_first_of("?#");
    return "unknown command '" + (cut == std::string::npos ? text : text.substr(0, cut) + "...") + "'";
}

// The reason (when there is one) and the overview on standard error.
ExitStatus usageError(const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "quorvan-net: %s\n", reason.c_str());
    std::fputs(overview().c_str(), stderr);
    return ExitStatus::kUsage;
}

// `quorvan-net help [COMMAND]`: the overview or a command's page on standard output.
ExitStatus showHelp(int argc, char** argv) {
    if (argc > 1) return usageError("help takes one COMMAND at most");
    if (argc == 0) return args::printPage(overview());
    const Subcommand* command = findCommand(argv[0]);
    if (!command) return usageError(unknownCommand(argv[0]));
    return args::printPage(help::manual(command->page));
}

ExitStatus showVersion(int argc) {
    if (argc > 0) return usageError("--version takes no argument");
    return args::printPage(std::string("quorvan-net ") + QUORVAN_NET_VERSION_TEXT + "\n");
}

ExitStatus dispatch(int argc, char** argv) {
    if (argc < 1) return usageError("");
    if (isHelpWord(argv[0])) return showHelp(argc - 1, argv + 1);
    if (!std::strcmp(argv[0], "--version")) return showVersion(argc - 1);
    if (const Subcommand* command = findCommand(argv[0])) return command->run(argc - 1, argv + 1);
    return usageError(unknownCommand(argv[0]));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Samples and bodies travel through the standard streams: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // A command makes several connections to one server (description, WebSocket): each
    // after the first resumes the trusted session instead of a full handshake.
    quorvan_net::setTlsResumption(true);
    return args::exitCode(dispatch(argc - 1, argv + 1));
}
