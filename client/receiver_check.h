#pragma once

// Whether a server can serve a stream request, checked against its probe before streaming,
// so that a choice it would refuse is a usage error that names what it offers: the same
// words in the tool and the SoapySDR module.

#include <string>
#include <vector>

#include "protocol/client_types.h"
#include "protocol/server_info.h"

namespace receiver_check {

// "A1, D2", or "none".
std::string serialList(const std::vector<quorvan_net::Receiver>& receivers);

// "invalid server link: no host": names the fault, never echoes the text.
std::string invalidLinkText(const std::string& problem);

// The receiver with `serial`, or nullptr.
const quorvan_net::Receiver* find(const quorvan_net::ServerInfo& info, const std::string& serial);

// Why the server cannot serve `request`, as the user is told; "" when it can.
std::string problem(const quorvan_net::ServerInfo& info, const quorvan_net::StreamRequest& request);

// A rate as the options take it: "62.5k", "2.048M", "10M".
std::string optionRate(double rate);

}  // namespace receiver_check
