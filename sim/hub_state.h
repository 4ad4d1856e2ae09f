#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_records.h"
#include "outlet.h"
#include "receiver_model.h"
#include "stream_feed.h"

namespace quorvan_sim {

// One WebSocket user as the hub keeps it; guarded by the hub's mutex.
struct User {
    int id = 0;
    std::string address;
    std::shared_ptr<Outlet> outlet;
    bool hello = false;
    bool may = false;   // allowed to control
    int receiver = -1;  // index into the hub's receivers
    int tuner = 1;
    bool streaming = false;
    FeedRequest request;
};

// One simulated receiver's settings and users; guarded by the hub's mutex.
struct Receiver {
    ReceiverModel model;
    DeviceRecord dev{};
    TunerRecord a{}, b{};
    bool running = false;
    bool unplugged = false;
    bool failed = false;
    bool muted = false;
    int controller = 0;
    int activeTuner = 1;
    std::vector<int> users;  // in the order they joined

    TunerRecord& tuner(int number) { return number == 2 ? b : a; }
    const TunerRecord& active() const { return activeTuner == 2 ? b : a; }
};

}  // namespace quorvan_sim
