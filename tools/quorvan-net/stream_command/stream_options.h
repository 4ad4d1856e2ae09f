#pragma once

// The stream command's arguments.

#include <cstdint>
#include <string>

#include "args/command_line.h"
#include "net/url.h"
#include "protocol/client_types.h"
#include "sample_format.h"

namespace stream_command {

struct StreamOptions {
    quorvan_net::ServerLink link;  // with its token from the link, --token-file or QUORVAN_TOKEN
    std::string tokenFile;
    std::string pin;
    quorvan_net::StreamRequest request;  // hwVer is filled in from the probe
    double seconds = 0;       // 0: no time limit
    uint64_t frameLimit = 0;  // 0: no frame limit
    std::string outPath = "-";
    sample_format::Format format = sample_format::Format::kCf32;
    std::string itemsPath;
    bool sigmf = false;
    bool fillGaps = false;
    bool statusJson = false;
    bool controlStdin = false;
};

using ParseOutcome = args::Outcome;

// Parses and scrubs the link argument's token from argv, and gives the link its token;
// `error` says what was wrong.
ParseOutcome parseStreamOptions(int argc, char** argv, StreamOptions& options, std::string& error);

}  // namespace stream_command
