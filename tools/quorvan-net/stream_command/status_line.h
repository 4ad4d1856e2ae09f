#pragma once

// The stream command's status reports on standard error: a line for a person or one
// JSON object a line.

#include <cstdint>
#include <string>

#include "protocol/client_types.h"

namespace status_line {

// What the command adds to the client's status.
struct Progress {
    uint64_t frames = 0;  // frames written so far
    double seconds = 0;   // since the stream command started
    bool final = false;   // the last report, after the client stopped
};

// "in control", "listening (someone else controls)", "listening", "control unknown".
std::string controlText(const quorvan_net::ClientStatus& status);
// Waiting to connect again after a lost connection (state 4 with an attempt under way).
bool reconnecting(const quorvan_net::ClientStatus& status);
// Connecting, with the start's step to tell.
bool showsStep(const quorvan_net::ClientStatus& status);
// The client's state name; "stopped" for the final report after a stop, "reconnecting"
// while waiting to connect again.
std::string stateWord(const quorvan_net::ClientStatus& status, bool final);
// The last second's throughput; in the final report, the whole run's.
double kilobytesPerSecond(const quorvan_net::ClientStatus& status, const Progress& progress);
// "lossless", "13 dB" or "unknown".
std::string marginText(int margin);

// "streaming: 2 MS/s at 100 MHz, 4123.4 kB/s, margin 10 dB, dropped 0, in control, 1 user, 200000 frames"
std::string text(const quorvan_net::ClientStatus& status, const Progress& progress);
// {"state":3,"state_name":"streaming",...} without a line end.
std::string json(const quorvan_net::ClientStatus& status, const Progress& progress);

}  // namespace status_line
