#pragma once

#include <string>
#include <vector>

#include "hub.h"
#include "server.h"

namespace quorvan_sim {

struct SimOptions {
    HubOptions hub;
    ServerSettings server;
    std::string certFile, keyFile;
    std::vector<std::string> blocked;
    bool help = false;
};

// Parses the command line; throws std::invalid_argument with a message naming the option.
SimOptions parseOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace quorvan_sim
