#pragma once

// What a server says about itself in its greeting: its receivers and what it offers.

#include <string>
#include <vector>

#include "protocol/json_value.h"

namespace quorvan_net {

struct Receiver {
    std::string serial;
    std::string name;
    int hwVer = 0;
    bool dualTuner = false;
    bool inUse = false;
    bool shared = false;
    bool running = false;
    std::vector<double> rates;
    double maxRate = 0;
};

struct ServerInfo {
    bool channels = false;
    int maxMargin = 0;
    std::vector<Receiver> receivers;
};

std::vector<Receiver> readReceivers(const JsonValue& devicesMessage);

// A probe's progress through the server's greeting, one text message at a time.
struct ProbeProgress {
    ServerInfo info;
    bool welcomeSeen = false;
    bool devicesSeen = false;

    // How the reader judged the text (a message beyond its limits is taken as nothing).
    JsonParse take(const std::string& text);
    bool done() const { return welcomeSeen && devicesSeen; }
};

}  // namespace quorvan_net
