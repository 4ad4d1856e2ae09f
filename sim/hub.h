#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "admission.h"
#include "fault_injector.h"
#include "hub_options.h"
#include "hub_state.h"
#include "outlet.h"

namespace quorvan_sim {

class ConsoleCommands;
class ReceiverStreamer;
struct ReceiverSnapshot;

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

    // The operator's commands on users, receivers, admission and the stream's faults.
    void addCommands(ConsoleCommands& console);

    int maxMargin() const { return options_.maxMargin; }
    void stop();

private:
    struct Call;
    using MessageHandler = void (Hub::*)(User&, const nlohmann::json&);
    using CallHandler = void (Hub::*)(Call&);

    // Users and receivers (hub_receivers.cpp).
    User* findUser(int id);
    Receiver* findReceiver(const std::string& serial);
    Receiver* receiverOf(const User& user);
    void sendTo(User& user, const std::string& text);
    void broadcastControl(Receiver& r);
    void broadcastParams(Receiver& r);
    void leaveReceiver(User& user);
    void stopStreaming(User& user);
    void updateRunning(Receiver& r);
    void raiseEvent(Receiver& r, int event);

    // Client messages (hub.cpp).
    void onHello(User& user, const nlohmann::json& message);
    void onCall(User& user, const nlohmann::json& message);
    void onSetMinMargin(User& user, const nlohmann::json& message);
    void onChannels(User& user, const nlohmann::json& message);
    void onFresh(User& user, const nlohmann::json& message);

    // One handler per call (hub_calls.cpp).
    void reply(Call& call, int err, const std::string& lastError, bool withRecords = false);
    void onSelectDevice(Call& call);
    void onGetDeviceParams(Call& call);
    void onInit(Call& call);
    void initAsListener(Call& call);
    void onUpdate(Call& call);
    void onTakeControl(Call& call);
    void onUninit(Call& call);
    void onReleaseDevice(Call& call);

    // The operator's commands (hub_commands.cpp).
    std::string usersReport() const;
    std::string receiversReport() const;
    std::string kick(const std::string& arg);
    std::string changeReceiver(const std::string& command, const std::string& serial);
    std::string sendGarbage();

    // For a receiver's thread: waits until it runs; false when the hub stops.
    bool takeSnapshot(size_t index, ReceiverSnapshot& snapshot);
    void emit(const std::string& line) { log_(line); }

    HubOptions options_;
    LineSink log_;

    mutable std::mutex mutex_;  // guards users, receivers' settings and admission
    std::condition_variable wake_;
    bool quitting_ = false;
    std::map<int, std::unique_ptr<User>> users_;
    std::vector<std::unique_ptr<Receiver>> receivers_;
    Admission admission_;
    int nextUserId_ = 1;

    FaultInjector faults_;
    std::vector<std::unique_ptr<ReceiverStreamer>> streamers_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvan_sim
