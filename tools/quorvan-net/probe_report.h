#pragma once

// What a probe learned, as lines for a person or one JSON object.

#include <string>
#include <vector>

#include "protocol/server_info.h"

namespace probe_report {

// "free", "in use", "shared, running", "shared, stopped".
const char* usageText(const quorvan_net::Receiver& receiver);
// "SIM1A0001, SIMDUO001".
std::string serialList(const std::vector<quorvan_net::Receiver>& receivers);

// `server` is the link as shown to users (never with its token).
std::string text(const std::string& server, const quorvan_net::ServerInfo& info);
std::string json(const std::string& server, const quorvan_net::ServerInfo& info);

}  // namespace probe_report
