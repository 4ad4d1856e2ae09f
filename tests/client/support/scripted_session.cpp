/*
 * Stands in for a session's host, channel and transport in memory. ScriptedTransport::connect
 * makes a ScriptedChannel for each connection, copies its responder into it and keeps it, so a
 * test can inspect it after the session is gone; the session only gets a ChannelEnd that forwards
 * to that shared channel. Each text the session sends is recorded and, when it parses as JSON,
 * passed to the responder, which queues replies into the inbox that receive drains.
 * ServerScript::responder builds a responder that welcomes a hello and answers every call. Each
 * class guards its own state with its own mutex, because the session thread and the test thread
 * use it at once.
 */
#include "scripted_session.h"

#include <map>
#include <thread>

#include "common/poll_until.h"
#include "net/net_error.h"
#include "protocol/param_records.h"

namespace client_test {

using namespace quorvan_net;

void ScriptedHost::pushStreamItem(StreamItem item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
}

void ScriptedHost::clearStreamQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

// Returns a copy taken under the lock, so the test can look at it while the session thread keeps
// pushing.
std::vector<StreamItem> ScriptedHost::itemsCopy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

void ScriptedChannel::sendText(const std::string& text) {
    {
        // The lock is released before the responder runs, because the responder calls queueText,
        // which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(text);
    }
    JsonValue sent;
    // A text that is not valid JSON is recorded but never answered.
    if (responder && parseJsonDocument(text, sent)) responder(sent, *this);
}

bool ScriptedChannel::receive(WsMessage& message, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to timeoutMs for the inbox to fill; on a timeout it returns false and leaves
    // `message` as it was.
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !inbox_.empty(); })) return false;
    Incoming next = std::move(inbox_.front());
    inbox_.pop_front();
    // A queued close is removed before it is thrown, so entries queued after it remain for later
    // receive calls.
    if (next.close) throw ClosedError(next.reason, next.code);
    message = std::move(next.message);
    return true;
}

void ScriptedChannel::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only sets the flag: receive does not look at it, so messages already queued are still
    // delivered.
    closed_ = true;
}

void ScriptedChannel::queueText(const std::string& text) {
    Incoming in;
    in.message.data.assign(text.begin(), text.end());
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(std::move(in));
    // Wakes any receive that is waiting on an empty inbox.
    arrived_.notify_all();
}

void ScriptedChannel::queueBinary(std::vector<uint8_t> bytes) {
    Incoming in;
    in.message.binary = true;
    in.message.data = std::move(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(std::move(in));
    arrived_.notify_all();
}

void ScriptedChannel::queueClose(int code, const std::string& reason) {
    Incoming in;
    in.close = true;
    in.code = code;
    in.reason = reason;
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(std::move(in));
    arrived_.notify_all();
}

std::vector<std::string> ScriptedChannel::sentCopy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<std::string> ScriptedChannel::sentCalls() {
    std::vector<std::string> calls;
    for (const std::string& text : sentCopy()) {
        JsonValue v;
        // Texts that do not parse, or are not of type "call", get "" so the list lines up with
        // sentCopy.
        calls.push_back(parseJsonDocument(text, v) && stringMember(v, "type") == "call" ? stringMember(v, "fn") : "");
    }
    return calls;
}

bool ScriptedChannel::closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

// Pin, timeout and stop flag are ignored; the description is the link's URL with path "/iq" and
// the scripted maxMargin.
ServerDescription ScriptedTransport::fetchDescription(const ServerLink& link, const std::string&, int, StopFlag) {
    if (onFetch) onFetch();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++descriptions_;
    }
    ServerDescription d;
    d.endpoint = link.toUrl();
    d.endpoint.path = "/iq";
    d.maxMargin = maxMargin;
    return d;
}

namespace {

// Holds a shared_ptr, so the channel lives as long as either the session's end or the transport's
// list still refers to it.
class ChannelEnd : public MessageChannel {
public:
    explicit ChannelEnd(std::shared_ptr<ScriptedChannel> channel) : channel_(std::move(channel)) {}
    void sendText(const std::string& text) override { channel_->sendText(text); }
    bool receive(WsMessage& message, int timeoutMs) override { return channel_->receive(message, timeoutMs); }
    void close() override { channel_->close(); }

private:
    std::shared_ptr<ScriptedChannel> channel_;
};

}  // namespace

std::unique_ptr<MessageChannel> channelEnd(std::shared_ptr<ScriptedChannel> channel) {
    return std::make_unique<ChannelEnd>(std::move(channel));
}

// onConnect runs before the attempt is counted, and outside the lock.
std::unique_ptr<MessageChannel> ScriptedTransport::connect(const Url&, const std::string&, int, StopFlag) {
    if (onConnect) onConnect();
    std::function<void()> fail;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every attempt is counted, including failed ones; with failures = 2, attempts 1 and 2
        // call failConnect and the third gets a channel.
        if (++attempts_ <= failures) fail = failConnect;
    }
    if (fail) fail();
    auto channel = std::make_shared<ScriptedChannel>();
    // The responder is copied at connect time, so later changes to the transport's responder only
    // affect later connections.
    channel->responder = responder;
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.push_back(channel);
    return channelEnd(channel);
}

std::shared_ptr<ScriptedChannel> ScriptedTransport::latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.empty() ? nullptr : channels_.back();
}

int ScriptedTransport::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
}

int ScriptedTransport::descriptions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptions_;
}

// Every field but the sample rate stays zero.
std::string deviceRecordBase64(double rate) {
    DeviceRecord dev{};
    writeDouble(dev.data(), record_field::kDeviceSampleRate, rate);
    return encodeRecord(dev.data(), dev.size());
}

std::string tunerRecordBase64(double rfHz, int lna, int gainReduction, bool agc) {
    TunerRecord tuner{};
    writeDouble(tuner.data(), record_field::kRfFrequency, rfHz);
    tuner[record_field::kLnaState] = static_cast<uint8_t>(lna);
    writeInt32(tuner.data(), record_field::kGainReduction, gainReduction);
    writeInt32(tuner.data(), record_field::kAgc, agc ? 4 : 0);
    return encodeRecord(tuner.data(), tuner.size());
}

ScriptedChannel::Responder ServerScript::responder() {
    auto attempts = std::make_shared<std::map<std::string, int>>();
    // The script is copied by value, so changing the ServerScript afterwards does not change this
    // responder. `attempts` is shared by every copy of the lambda, so call counts carry on across
    // every channel that gets it.
    ServerScript script = *this;
    return [script, attempts](const JsonValue& sent, ScriptedChannel& channel) {
        const std::string type = stringMember(sent, "type");
        if (type == "hello") {
            channel.queueText(std::string("{\"type\":\"welcome\",\"features\":[") +
                              (script.offerChannels ? "\"channels\"" : "") + "]}");
            return;
        }
        if (type != "call") return;
        const std::string fn = stringMember(sent, "fn");
        // Attempts are numbered from 1 for each function name.
        const int attempt = ++(*attempts)[fn];
        std::string rest = script.answer ? script.answer(fn, attempt) : "";
        // An empty answer means the default success reply, with device and tuner records.
        if (rest.empty()) {
            rest = ",\"err\":0,\"dev\":\"" + deviceRecordBase64(script.deviceRate) + "\",\"a\":\"" +
                   tunerRecordBase64(script.deviceRf, 0, 40, true) + "\"";
        }
        // The reply repeats the call's id (0 when it has none) and its function name.
        channel.queueText("{\"type\":\"reply\",\"id\":" + std::to_string(intMember(sent, "id", 0)) + ",\"fn\":\"" +
                          fn + "\"" + rest + "}");
        // A control message follows only a SelectDevice whose reply contains "err":0, whether that
        // reply is the default or scripted.
        if (fn == "SelectDevice" && script.sendControl && rest.find("\"err\":0") != std::string::npos) {
            channel.queueText(std::string("{\"type\":\"control\",\"you\":") + (script.you ? "true" : "false") +
                              ",\"may\":" + (script.may ? "true" : "false") +
                              ",\"running\":false,\"controlled\":true,\"users\":1}");
        }
    };
}

// Checks every 2 ms.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return test_common::pollUntil(condition, test_common::deadlineIn(std::chrono::milliseconds(timeoutMs)),
                                  std::chrono::milliseconds(2));
}

}  // namespace client_test
