#pragma once

// What became of a "take" read from standard input.

#include <cstdint>
#include <string>

#include "net/url.h"
#include "protocol/client_types.h"

namespace stream_control {

// Told once the server has answered.
struct TakeReport {
    std::string text;  // "control: taken", "control: refused: REASON", "control: take needs ..."
    std::string json;  // {"take":"taken"}, {"take":"refused","reason":...}, {"take":"needs_token",...}
};
// The latest answer when one came since `seen` answers were reported (seen is brought up to
// date); false when there is nothing new.
bool takeReport(const quorvan_net::ClientStatus& status, const quorvan_net::ServerLink& link, uint64_t& seen,
                TakeReport& report);

}  // namespace stream_control
