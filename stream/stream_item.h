#pragma once

#include <cstdint>
#include <vector>

namespace quorvan_net {

// One entry of the stream queue between the session thread and the stream thread.
struct StreamItem {
    // The values are the record kinds of item files.
    enum class Kind : int { kFullBandFormat = 0, kChannelFormat = 1, kFullBandPacket = 2, kChannelPacket = 3 };
    Kind kind = Kind::kFullBandPacket;
    double rate = 0;
    double decimation = 1.0;
    std::vector<uint8_t> bytes;
    // The centre the server had confirmed when the item arrived (0: none yet). Items carry it
    // because the stream thread may decode them long after the session has heard of a retune.
    double centreHz = 0;
};

}  // namespace quorvan_net
