#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"

namespace {

struct Subcommand {
    const char* name;
    args::ExitStatus (*run)(int, char**);
    const char* summary;
};

const Subcommand kSubcommands[] = {
    {"decode", runDecodeCommand, "decode a stream item file into float32 IQ"},
    {"encode", runEncodeCommand, "encode raw int16 samples into a stream item file"},
    {"generate", runGenerateCommand, "write a test signal as raw int16 IQ"},
#if QUORVAN_TOOL_HAS_PROTOCOL
    {"analyse", runAnalyseCommand, "the strongest carriers in float32 IQ"},
#endif
#if QUORVAN_TOOL_HAS_NET
    {"fetch", runFetchCommand, "HTTP(S) GET of a URL, printing the response"},
    {"ws", runWsCommand, "open a WebSocket, send and print messages"},
#endif
#if QUORVAN_TOOL_HAS_CLIENT
    {"probe", runProbeCommand, "ask a server for its receivers and features"},
    {"stream", runStreamCommand, "stream IQ from a server's receiver"},
#endif
#if QUORVAN_TOOL_HAS_DISCOVERY
    {"discover", runDiscoverCommand, "find servers on this network by multicast DNS"},
#endif
};

args::ExitStatus usage() {
    std::fprintf(stderr, "usage: quorvan-net COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : kSubcommands) std::fprintf(stderr, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(stderr, "\n'quorvan-net COMMAND --help' describes a command.\n");
    return args::ExitStatus::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Samples and bodies travel through the standard streams: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) return args::exitCode(usage());
    for (const auto& c : kSubcommands) {
        if (std::strcmp(argv[1], c.name) == 0) return args::exitCode(c.run(argc - 2, argv + 2));
    }
    if (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)
        std::fprintf(stderr, "quorvan-net: unknown command '%s'\n", argv[1]);
    return args::exitCode(usage());
}
