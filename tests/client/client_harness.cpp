/*
 * Wraps a Client for tests. Its sample sink and item tap update counters and a capped recording
 * under one mutex, and the wait methods either block on a condition variable or poll the client's
 * status until a deadline. GatedTransport forwards every call to the network transport but wraps
 * each connected channel in a GatedChannel. That channel calls Gate::pass before each receive and
 * before sending any text carrying an Init call, so a test can close a gate, wait until the
 * session thread parks, act, then open it. The free functions build a loopback link, time a stop
 * and count decoded values that differ from a simulator dump.
 */
#include "client_harness.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace client_test {

using quorvan_net::Client;
using quorvan_net::MessageChannel;
using quorvan_net::StreamItem;
using quorvan_net::WsMessage;

namespace {

// Sleep between status polls, which bounds how late waitForStatus notices a change.
constexpr auto kStatusPoll = std::chrono::milliseconds(5);
// 30 s is longer than kWait's 20 s, so a test's own waits time out before a forgotten gate
// releases the session thread.
constexpr auto kForgottenGate = std::chrono::seconds(30);
// Added before every sink call while slow_ is set, so the consumer falls behind any fast stream.
constexpr auto kSlowSinkPause = std::chrono::milliseconds(20);

// Forwards everything to the wrapped channel unchanged; only receives and Init sends first pass
// the owner's matching gate, and close passes no gate.
class GatedChannel : public MessageChannel {
public:
    GatedChannel(std::unique_ptr<MessageChannel> inner, GatedTransport& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    void sendText(const std::string& text) override {
        // Matched by substring on the serialised text; the gate is passed before sending, so the
        // server sees nothing of a held Init until the gate opens.
        if (text.find("\"fn\":\"Init\"") != std::string::npos) owner_.initCalls.pass();
        inner_->sendText(text);
    }
    bool receive(WsMessage& message, int timeoutMs) override {
        // Parks before the receive starts, so a closed gate stops the thread before it reads
        // anything further.
        owner_.receives.pass();
        return inner_->receive(message, timeoutMs);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<MessageChannel> inner_;
    // A reference, so the transport must outlive every channel it returned.
    GatedTransport& owner_;
};

}  // namespace

void Gate::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No notify is needed: nothing waits for a gate to close, and only later pass calls act on it.
    closed_ = true;
}

void Gate::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
    changed_.notify_all();
}

bool Gate::waitParked(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // parked_ counts threads currently inside pass, so this can turn false again once an opened
    // gate lets them leave.
    return changed_.wait_for(lock, timeout, [&] { return parked_ > 0; });
}

void Gate::pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An open gate costs one lock and leaves parked_ alone.
    if (!closed_) return;
    ++parked_;
    // This notify is what wakes waitParked.
    changed_.notify_all();
    // Wakes on open or after kForgottenGate; the result is ignored, so a timed-out thread carries
    // on as if the gate had opened.
    changed_.wait_for(lock, kForgottenGate, [&] { return !closed_; });
    --parked_;
}

quorvan_net::ServerDescription GatedTransport::fetchDescription(const quorvan_net::ServerLink& link,
                                                                const std::string& pin, int timeoutMs,
                                                                quorvan_net::StopFlag stop) {
    return inner_->fetchDescription(link, pin, timeoutMs, stop);
}

std::unique_ptr<MessageChannel> GatedTransport::connect(const quorvan_net::Url& endpoint, const std::string& pin,
                                                        int timeoutMs, quorvan_net::StopFlag stop) {
    // Every connection, including later ones by the same session, gets the same two gates.
    return std::make_unique<GatedChannel>(inner_->connect(endpoint, pin, timeoutMs, stop), *this);
}

quorvan_net::ServerLink loopbackLink(int port, const std::string& token, bool secure) {
    quorvan_net::ServerLink link;
    link.secure = secure;
    link.host = "127.0.0.1";
    link.port = port;
    link.token = token;
    return link;
}

ClientHarness::ClientHarness(std::shared_ptr<quorvan_net::SessionTransport> transport)
    : client([this](const float* samples, int frames) { onSamples(samples, frames); }, std::move(transport)) {
    client.setItemTap([this](const StreamItem& item) { onItem(item); });
}

void ClientHarness::start(const quorvan_net::ServerLink& link, const quorvan_net::StreamRequest& request,
                          const std::string& pin) {
    client.start(link, pin, request);
}

void ClientHarness::start(int port, const quorvan_net::StreamRequest& request, const std::string& token) {
    start(loopbackLink(port, token), request);
}

void ClientHarness::onSamples(const float* samples, int frames) {
    bool slow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slow = slow_;
    }
    // slow_ is read under the lock but the pause happens outside it, so getters and waits on the
    // test thread are not held up.
    if (slow) std::this_thread::sleep_for(kSlowSinkPause);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ += uint64_t(frames);
    largestCall_ = std::max(largestCall_, frames);
    // Floats still free below the limit; the min keeps the unsigned subtraction from wrapping.
    const size_t room = kRecordLimit - std::min(kRecordLimit, recorded_.size());
    // Two floats per I/Q frame: with 10 floats of room and a 1000-frame call, 10 floats (5 frames)
    // are kept and the rest dropped, while frames_ still grows by 1000.
    const size_t take = std::min(room, size_t(frames) * 2);
    recorded_.insert(recorded_.end(), samples, samples + take);
    changed_.notify_all();
}

void ClientHarness::onItem(const StreamItem& item) {
    // Only format announcements count; other kinds touch nothing.
    if (item.kind != StreamItem::Kind::kFullBandFormat && item.kind != StreamItem::Kind::kChannelFormat) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++formats_;
    // The last format wins; channelMismatches needs it for its scale.
    lastDecimation_ = item.decimation;
    changed_.notify_all();
}

bool ClientHarness::waitForStatus(const std::function<bool(const Status&)>& condition,
                                  std::chrono::milliseconds timeout) {
    // The status has no notification: it is polled, as the menu does every frame.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a condition already true succeeds even with a zero
        // timeout.
        if (condition(client.status())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kStatusPoll);
    }
}

bool ClientHarness::waitForState(State state, std::chrono::milliseconds timeout) {
    return waitForStatus([state](const Status& s) { return s.state == state; }, timeout);
}

bool ClientHarness::waitForFrames(uint64_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_ >= frames; });
}

bool ClientHarness::waitForRecorded(size_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Doubled because recorded_ holds two floats per frame.
    return changed_.wait_for(lock, timeout, [&] { return recorded_.size() >= 2 * frames; });
}

bool ClientHarness::waitForFormats(size_t formats, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return formats_ >= formats; });
}

uint64_t ClientHarness::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t ClientHarness::formats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_;
}

double ClientHarness::lastDecimation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDecimation_;
}

int ClientHarness::largestCall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return largestCall_;
}

std::vector<float> ClientHarness::recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
}

void ClientHarness::restartRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the recording resets; frames_, formats_ and largestCall_ keep their totals.
    recorded_.clear();
}

void ClientHarness::setSlow(bool slow) {
    std::lock_guard<std::mutex> lock(mutex_);
    slow_ = slow;
}

std::chrono::milliseconds timedStop(Client& client) {
    const auto begin = std::chrono::steady_clock::now();
    client.stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

size_t fullBandMismatches(const std::vector<float>& decoded, const std::vector<int16_t>& intended) {
    // A shorter dump compares nothing and reports the surplus: 10 decoded against 8 intended gives
    // 2.
    if (intended.size() < decoded.size()) return decoded.size() - intended.size();
    size_t mismatches = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] * 32768.0f != float(intended[i])) ++mismatches;
    return mismatches;
}

size_t channelMismatches(const std::vector<float>& decoded, const std::vector<int32_t>& intended, double decimation) {
    if (intended.size() < decoded.size()) return decoded.size() - intended.size();
    // With decimation 4 the scale is 1/(2·32768) = 1/65536, so an int32 of 65536 must decode to
    // exactly 1.0.
    const float scale = float(1.0 / (std::sqrt(decimation) * 32768.0));
    size_t mismatches = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] != float(intended[i]) * scale) ++mismatches;
    return mismatches;
}

}  // namespace client_test
