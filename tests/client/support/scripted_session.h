#pragma once

// A session's surroundings without sockets: a host that records what the session pushes,
// a channel that records what it sends and hands it scripted server messages, and a
// transport that gives out that channel (or fails the way a test wants).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/json_value.h"
#include "client/session.h"

namespace client_test {

class ScriptedHost : public quorvan_net::SessionHost {
public:
    bool stopRequested() const override { return stop.load() != 0; }
    quorvan_net::StopFlag stopFlag() const override { return &stop; }
    quorvan_net::StatusBoard& statusBoard() override { return status; }
    quorvan_net::PendingRequests takeRequests(bool tuneDue) override { return requests.take(tuneDue); }
    void pushStreamItem(quorvan_net::StreamItem item) override;
    void clearStreamQueue() override;
    bool takeFreshRequest() override { return fresh.exchange(0) != 0; }

    std::vector<quorvan_net::StreamItem> itemsCopy();

    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> fresh{0};
    quorvan_net::StatusBoard status;
    quorvan_net::RequestBlock requests;

private:
    std::mutex mutex_;
    std::vector<quorvan_net::StreamItem> items_;
};

// The server's side of a scripted connection. The responder runs on the session thread for
// every text the session sends and may queue answers.
class ScriptedChannel : public quorvan_net::MessageChannel {
public:
    using Responder = std::function<void(const quorvan_net::JsonValue& sent, ScriptedChannel& channel)>;

    void sendText(const std::string& text) override;
    bool receive(quorvan_net::WsMessage& message, int timeoutMs) override;
    void close() override;

    void queueText(const std::string& text);
    void queueBinary(std::vector<uint8_t> bytes);
    // The next receive throws ClosedError with this code and reason.
    void queueClose(int code, const std::string& reason);

    std::vector<std::string> sentCopy();
    // Sent calls' function names, in order ("" for texts that are not calls).
    std::vector<std::string> sentCalls();
    bool closed();

    Responder responder;

private:
    struct Incoming {
        quorvan_net::WsMessage message;
        bool close = false;
        int code = 0;
        std::string reason;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Incoming> inbox_;
    std::vector<std::string> sent_;
    bool closed_ = false;
};

// Gives out one channel per connection; fails instead when told to.
class ScriptedTransport : public quorvan_net::SessionTransport {
public:
    quorvan_net::ServerDescription fetchDescription(const quorvan_net::ServerLink& link, const std::string& pin,
                                                    int timeoutMs, quorvan_net::StopFlag stop) override;
    std::unique_ptr<quorvan_net::MessageChannel> connect(const quorvan_net::Url& endpoint, const std::string& pin,
                                                         int timeoutMs, quorvan_net::StopFlag stop) override;

    // The channel of the latest connection (null before the first); stays valid after the session.
    std::shared_ptr<ScriptedChannel> latest();
    int connections();
    int descriptions();

    ScriptedChannel::Responder responder;
    // Thrown by connect instead of connecting, for the first `failures` connections.
    std::function<void()> failConnect;
    int failures = 0;
    int maxMargin = 0;
    // Called on the session thread as a description fetch or a connection begins.
    std::function<void()> onFetch;
    std::function<void()> onConnect;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedChannel>> channels_;
    int attempts_ = 0;
    int descriptions_ = 0;
};

// A session's end of a shared scripted channel.
std::unique_ptr<quorvan_net::MessageChannel> channelEnd(std::shared_ptr<ScriptedChannel> channel);

// A server that greets and answers every call with success (records included), as a
// receiver that nobody else uses. Tests change single answers through `override`.
struct ServerScript {
    bool offerChannels = true;
    bool sendControl = true;
    bool you = true;
    bool may = true;
    double deviceRate = 2e6;
    double deviceRf = 100e6;
    // fn -> reply text members after "err" (e.g. ",\"err\":1,\"lastError\":\"not running: x\"").
    std::function<std::string(const std::string& fn, int attempt)> answer;

    ScriptedChannel::Responder responder();
};

std::string deviceRecordBase64(double rate);
std::string tunerRecordBase64(double rfHz, int lna, int gainReduction, bool agc);

// Polls `condition` until it holds or `timeoutMs` passes; the result of the last check.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace client_test
