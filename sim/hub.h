#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device_records.h"
#include "outlet.h"
#include "receiver_model.h"
#include "signal_source.h"
#include "stream_feed.h"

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

// The protocol's server side: users, receivers, control and streaming. The network layer
// feeds it text messages and connection events; it answers through each user's Outlet.
class Hub {
public:
    Hub(HubOptions options, LineSink log);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // A new WebSocket. Returns the user id, or 0 with the close code and reason to refuse it.
    int connect(const std::string& address, std::shared_ptr<Outlet> outlet, uint16_t& refuseCode,
                std::string& refuseReason);
    // closeCode: the client's close frame, 0 when the connection ended without one.
    void disconnect(int userId, int closeCode = 0);
    void handleText(int userId, const std::string& text);

    // One line of the control interface; returns the answer line ("ok ..." or "error ...").
    std::string command(const std::string& line);

    int maxMargin() const { return options_.maxMargin; }
    void stop();

private:
    struct User;
    struct Receiver;

    User* findUser(int id);
    Receiver* findReceiver(const std::string& serial);
    void sendTo(User& user, const std::string& text);
    void reply(User& user, int64_t id, const std::string& fn, int err, const std::string& lastError,
               bool withRecords = false);
    std::string devicesMessage() const;
    std::string paramsMembers(const Receiver& r) const;
    void broadcastControl(Receiver& r);
    void broadcastParams(Receiver& r);
    void leaveReceiver(User& user);
    void stopStreaming(User& user);
    void updateRunning(Receiver& r);
    void raiseEvent(Receiver& r, int event);

    void onHello(User& user, const nlohmann::json& message);
    void onCall(User& user, const nlohmann::json& message);
    void onChannels(User& user, const nlohmann::json& message);
    bool applyInit(User& user, Receiver& r, const nlohmann::json& message, std::string& error);
    bool applyUpdate(User& user, Receiver& r, const nlohmann::json& message, std::string& error);

    void runReceiver(size_t index);
    void emit(const std::string& line) { log_(line); }

    HubOptions options_;
    LineSink log_;

    mutable std::mutex mutex_;  // guards users, receivers' settings and the blocked list
    std::condition_variable wake_;
    bool quitting_ = false;
    std::map<int, std::unique_ptr<User>> users_;
    std::vector<std::unique_ptr<Receiver>> receivers_;
    std::set<std::string> blocked_;
    int nextUserId_ = 1;

    // Fault injection, consumed packet by packet by the receivers' threads.
    std::atomic<int> corruptNext_{0};
    std::atomic<int> truncateNext_{0};
    std::atomic<int> escapeNext_{0};
    std::atomic<int> closeAfter_{-1};
    std::atomic<int> stallMs_{0};
};

}  // namespace quorvan_sim
