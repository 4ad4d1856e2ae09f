#pragma once

// Each subcommand gets the arguments after its own name.
int runDecodeCommand(int argc, char** argv);
int runEncodeCommand(int argc, char** argv);
int runGenerateCommand(int argc, char** argv);
#if QUORVAN_TOOL_HAS_PROTOCOL
int runAnalyseCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_NET
int runFetchCommand(int argc, char** argv);
int runWsCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_CLIENT
int runProbeCommand(int argc, char** argv);
int runStreamCommand(int argc, char** argv);
#endif
#if QUORVAN_TOOL_HAS_DISCOVERY
int runDiscoverCommand(int argc, char** argv);
#endif
