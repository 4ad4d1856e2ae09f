#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "receiver_model.h"
#include "signal_source.h"

namespace quorvan_sim {

struct HubOptions {
    std::vector<ReceiverModel> receivers = defaultReceivers();
    std::vector<Carrier> carriers = defaultCarriers();
    double noiseDbfs = -66;
    std::vector<std::string> tokens;  // empty: everyone may control
    int maxUsers = 8;
    int maxMargin = 0;                // best quality offered; 0 = lossless
    bool channels = true;             // offer narrow channels
    bool realMode = false;            // lossless streams as real-valued sequences
    size_t packetFrames = 16384;      // upper bound of frames per packet
    size_t queueLimitBytes = 64u << 20;
    std::string dumpDir;              // tests: the values each user must reconstruct
};

// Where the simulator reports what happens (one line each); must be thread-safe.
using LineSink = std::function<void(const std::string&)>;

}  // namespace quorvan_sim
