#pragma once

// A server's JSON text beyond the reader's limits is refused, never skipped: a server that
// sends one is not speaking the protocol.

#include <cstddef>
#include <string>

#include "protocol/json_value.h"

namespace quorvan_net {

// The text that `parse` judged too large fails as a protocol error naming its size.
void refuseIfTooLarge(const JsonParse& parse, const std::string& what, std::size_t bytes, const JsonLimits& limits);

// The texts' names in that error.
constexpr const char* kDescriptionName = "iqd.json";
constexpr const char* kMessageName = "a message from the server";

}  // namespace quorvan_net
