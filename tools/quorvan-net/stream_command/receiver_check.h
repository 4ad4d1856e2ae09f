#pragma once

// Whether a server can serve a stream request, checked against its probe before streaming,
// so that a choice it would refuse is a usage error that names what it offers.

#include <string>

#include "protocol/client_types.h"
#include "protocol/server_info.h"

namespace receiver_check {

// The receiver with `serial`, or nullptr.
const quorvan_net::Receiver* find(const quorvan_net::ServerInfo& info, const std::string& serial);

// Why the server cannot serve `request`, as the user is told; "" when it can.
std::string problem(const quorvan_net::ServerInfo& info, const quorvan_net::StreamRequest& request);

// A rate as the options take it: "62.5k", "2.048M", "10M".
std::string optionRate(double rate);

}  // namespace receiver_check
