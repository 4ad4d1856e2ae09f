/*
 * Declares one entry point per subcommand, each returning its exit status. Analyse, the network
 * commands, the client commands and discovery are declared only when their build switches are set.
 */
#pragma once

#include "args/exit_status.h"

// Each subcommand gets the arguments after its own name.
args::ExitStatus runDecodeCommand(int argc, char** argv);
args::ExitStatus runEncodeCommand(int argc, char** argv);
args::ExitStatus runGenerateCommand(int argc, char** argv);
#if QUORVAN_TOOL_HAS_PROTOCOL
args::ExitStatus runAnalyseCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_NET
args::ExitStatus runFetchCommand(int argc, char** argv);
args::ExitStatus runWsCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_CLIENT
args::ExitStatus runProbeCommand(int argc, char** argv);
args::ExitStatus runStreamCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_DISCOVERY
args::ExitStatus runDiscoverCommand(int argc, char** argv);
#endif
