#include "hub.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "protocol/close_codes.h"
#include "receiver_streamer.h"
#include "server_messages.h"
#include "untrusted_json.h"

namespace quorvan_sim {

using nlohmann::json;

Hub::Hub(HubOptions options, LineSink log)
    : options_(std::move(options)), log_(std::move(log)), admission_(options_.tokens, options_.maxUsers) {
    for (const auto& model : options_.receivers) {
        auto r = std::make_unique<Receiver>();
        r->model = model;
        r->dev = makeDeviceRecord(model.defaultRate);
        TunerSettings t;
        t.rfHz = model.defaultRfHz;
        t.bandwidthKhz = 1536;
        r->a = makeTunerRecord(t);
        r->b = makeTunerRecord(t);
        streamers_.push_back(
            std::make_unique<ReceiverStreamer>(options_, receivers_.size(), model.serial, faults_, log_));
        receivers_.push_back(std::move(r));
    }
    for (size_t i = 0; i < streamers_.size(); ++i)
        threads_.emplace_back([this, i] {
            streamers_[i]->run([this, i](ReceiverSnapshot& s) { return takeSnapshot(i, s); });
        });
}

Hub::~Hub() { stop(); }

void Hub::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quitting_) return;
        quitting_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

bool Hub::takeSnapshot(size_t index, ReceiverSnapshot& s) {
    std::unique_lock<std::mutex> lock(mutex_);
    Receiver& r = *receivers_[index];
    s.wasStopped = !r.running && !quitting_;
    wake_.wait(lock, [&] { return quitting_ || r.running; });
    if (quitting_) return false;
    s.rate = readDouble(r.dev, device_field::kSampleRate);
    const TunerSettings t = readTuner(r.active());
    s.rfHz = t.rfHz;
    s.gainDb = relativeGainDb(r.model, t.gainReduction, t.lnaState, t.agc);
    s.muted = r.muted;
    s.subscribers.clear();
    for (int id : r.users) {
        User* u = findUser(id);
        if (u && u->streaming) s.subscribers.push_back({id, u->outlet, u->request});
    }
    return true;
}

int Hub::connect(const std::string& address, std::shared_ptr<Outlet> outlet, uint16_t& refuseCode,
                 std::string& refuseReason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto refusal = admission_.refusal(address, users_.size())) {
        refuseCode = refusal->code;
        refuseReason = refusal->reason;
        emit("refused addr=" + address + " code=" + std::to_string(refusal->code));
        return 0;
    }
    auto user = std::make_unique<User>();
    user->id = nextUserId_++;
    user->address = address;
    user->outlet = std::move(outlet);
    user->request.margin = options_.maxMargin;
    user->request.realMode = options_.realMode;
    const int id = user->id;
    users_[id] = std::move(user);
    emit("connect id=" + std::to_string(id) + " addr=" + address);
    return id;
}

void Hub::disconnect(int userId, int closeCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    User* user = findUser(userId);
    if (!user) return;
    leaveReceiver(*user);
    users_.erase(userId);
    emit("disconnect id=" + std::to_string(userId) + (closeCode > 0 ? " code=" + std::to_string(closeCode) : ""));
}

void Hub::handleText(int userId, const std::string& text) {
    // Other types are ignored, as the client ignores unknown server messages.
    static const std::map<std::string, MessageHandler> kAfterHello = {
        {"call", &Hub::onCall},
        {"set_min_margin", &Hub::onSetMinMargin},
        {"channels", &Hub::onChannels},
        {"fresh", &Hub::onFresh},
    };
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;  // not one JSON object: ignored
    std::lock_guard<std::mutex> lock(mutex_);
    User* user = findUser(userId);
    if (!user) return;
    const std::string type = stringOf(message, "type");
    if (type == "hello") return onHello(*user, message);
    if (!user->hello) return user->outlet->close(quorvan_net::kClosePolicyViolation, "hello expected first");
    auto handler = kAfterHello.find(type);
    if (handler != kAfterHello.end()) (this->*handler->second)(*user, message);
}

void Hub::onHello(User& user, const json& message) {
    if (stringOf(message, "protocol") != "quorvan-iq" || intOf(message, "version", 0) != 1) {
        user.outlet->close(quorvan_net::kCloseProtocolError, "unsupported protocol: quorvan-iq version 1 expected");
        return;
    }
    std::string token;
    auto auth = message.find("auth");
    if (auth != message.end() && auth->is_object()) token = stringOf(*auth, "token");
    user.may = admission_.mayControl(token);
    user.hello = true;
    sendTo(user, welcomeMessage(options_.channels, options_.maxMargin));
    sendTo(user, devicesMessage(receivers_));
    emit("hello id=" + std::to_string(user.id) + " may=" + (user.may ? "1" : "0"));
}

void Hub::onSetMinMargin(User& user, const json& message) {
    const int asked = int(intOf(message, "min_margin", 0));
    const int best = options_.maxMargin;
    int applied = asked;
    if (best > 0) applied = asked <= 0 ? best : std::min(asked, best);
    applied = std::clamp(applied, 0, 60);
    user.request.margin = applied;
    sendTo(user, minMarginMessage(applied, best));
}

void Hub::onChannels(User& user, const json& message) {
    if (!options_.channels || intOf(message, "tuner", 0) != 0) return;
    auto list = message.find("list");
    if (list == message.end() || !list->is_array() || list->empty()) {
        if (user.request.channel) {
            user.request.channel = false;
            user.request.formatEpoch++;
        }
        return;
    }
    const json& entry = (*list)[0];
    if (!entry.is_object() || intOf(entry, "id", 0) != 0) return;
    const double rf = numberOf(entry, "rf_hz");
    const double rate = numberOf(entry, "rate");
    if (rate <= 0) return;
    const bool fresh = intOf(message, "fresh", 0) != 0;
    if (!user.request.channel || rate != user.request.channelRate || fresh) user.request.channelEpoch++;
    user.request.channel = true;
    user.request.channelRf = rf;
    user.request.channelRate = rate;
}

void Hub::onFresh(User& user, const json& message) {
    if (intOf(message, "tuner", 0) == 0 && !user.request.channel) user.request.formatEpoch++;
}

}  // namespace quorvan_sim
