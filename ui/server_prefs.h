#pragma once

// One server's stream choices as the settings keep them. The initial values are those of a
// server never used before, and also stand in for a missing or malformed setting.

#include <string>

#include "protocol/client_types.h"
#include "protocol/narrow_band.h"

namespace quorvan_ui {

struct ServerPrefs {
    std::string token;
    std::string pin;  // a certificate trusted for this server
    std::string serial;
    int tuner = 1;
    double rate = quorvan_net::kDefaultRate;
    double narrowRate = 0;  // not 0: a narrow channel of this rate
    int margin = 10;
    quorvan_net::Gains gains;
    bool reconnect = false;  // a lost connection is tried again

    double effectiveRate() const { return narrowRate > 0 ? narrowRate : rate; }
};

}  // namespace quorvan_ui
