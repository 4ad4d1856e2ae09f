#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_injector.h"
#include "hub_options.h"
#include "outlet.h"
#include "signal_source.h"
#include "stream_clock.h"
#include "stream_feed.h"

namespace quorvan_sim {

// A user the receiver streams to, as copied for one block.
struct Subscriber {
    int id = 0;
    std::shared_ptr<Outlet> outlet;
    FeedRequest request;
};

// What one block needs of the receiver's shared state, copied under the hub's lock.
struct ReceiverSnapshot {
    bool wasStopped = false;  // every stream starts afresh
    double rfHz = 0;
    double rate = 0;
    double gainDb = 0;
    bool muted = false;
    std::vector<Subscriber> subscribers;
};

// The thread body of one receiver: takes a snapshot, makes a block of the air, feeds every
// subscriber its messages and keeps the pace of real time.
class ReceiverStreamer {
public:
    // Waits until the receiver runs and fills the snapshot; false when the hub stops.
    using TakeSnapshot = std::function<bool(ReceiverSnapshot&)>;

    ReceiverStreamer(const HubOptions& options, size_t index, std::string serial, FaultInjector& faults, LineSink log);
    ~ReceiverStreamer();
    ReceiverStreamer(const ReceiverStreamer&) = delete;
    ReceiverStreamer& operator=(const ReceiverStreamer&) = delete;

    void run(const TakeSnapshot& takeSnapshot);

private:
    struct UserFeed;

    void stallIfOrdered();
    BandBlock makeBlock(const ReceiverSnapshot& snapshot);
    void forgetLeavers(const std::vector<Subscriber>& subscribers);
    UserFeed& feedOf(int userId);
    bool keepsUp(UserFeed& feed, const Subscriber& s);
    void feed(UserFeed& feed, const Subscriber& s, const BandBlock& block);
    bool sendPacket(UserFeed& feed, const Subscriber& s, std::vector<uint8_t> bytes);
    // Logs where in a full-band user's stream a new tuning or gain begins (tests count from it).
    void noteChanges(UserFeed& feed, int userId, const BandBlock& block);
    void pace(size_t frames);

    const HubOptions options_;
    std::string serial_;
    FaultInjector& faults_;
    LineSink log_;
    SignalSource source_;
    StreamClock clock_;
    std::map<int, std::unique_ptr<UserFeed>> feeds_;
    std::vector<int16_t> iq_;
    double gainDb_ = 0;  // of the block being fed
    std::vector<OutMessage> messages_;
    std::vector<uint8_t> intended_;
};

}  // namespace quorvan_sim
