/*
 * Runs the simulated receiver server: users connect, send hello, select a receiver and drive it
 * with call messages, while one thread per receiver generates IQ blocks and sends each streaming
 * user its packets at real-time pace. All user and receiver state is guarded by mutex_; receiver
 * threads copy what they need under the lock, produce and send outside it, and are released by
 * wake_ when a receiver starts or the hub stops. At most one user controls a receiver, and that
 * user's Init and Update change the records the others listen with. Console commands order faults
 * and inspect or change this state.
 */
#include "hub.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "protocol/binary_prefix.h"

namespace quorvan_sim {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNotRunning = "not running: someone with control has to start it";

// Lowest rate a receiver accepts when the client writes a rate of its own choosing.
constexpr double kMinRate = 62500;

std::string jsonText(const nlohmann::ordered_json& j) { return j.dump(); }

// Tokens are compared in constant time and every configured token is tried, so neither
// the timing nor the order reveals how much of a token matched.
bool tokenMatches(const std::vector<std::string>& tokens, const std::string& offered) {
    bool match = false;
    for (const auto& t : tokens) {
        // match is only ever set, with no early return, so every token costs a comparison; the
        // sizes are compared first because CRYPTO_memcmp needs equal lengths.
        if (t.size() == offered.size() && CRYPTO_memcmp(t.data(), offered.data(), t.size()) == 0) match = true;
    }
    return match;
}

// Reads an integer member leniently: integers as they are, floats truncated toward zero (2.9 gives
// 2), booleans as 1 or 0, and a missing key or any other type as fallback.
int64_t intOf(const json& j, const char* key, int64_t fallback) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        // Client text is untrusted: keep the conversion inside int64's range.
        const double d = it->get<double>();
        // The negated test also sends NaN to fallback, since every comparison with NaN is false.
        if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
        return int64_t(d);
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}

// A missing key and a non-string value both give an empty string, so callers cannot tell them from
// an empty value.
std::string stringOf(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts a number or numeric text ("96000" gives 96000); text that does not parse, and any other
// type, gives 0.
double numberOf(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return std::strtod(it->get<std::string>().c_str(), nullptr);
    return 0;
}

template <size_t N>
bool decodeRecordMember(const json& message, const char* key, std::array<uint8_t, N>& record, bool& present) {
    present = false;
    auto it = message.find(key);
    if (it == message.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto bytes = decodeBase64(it->get<std::string>());
    // The decoded length must equal the record size exactly; a shorter or longer record is
    // malformed, never padded.
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), record.begin());
    present = true;
    return true;
}

// Decrements a positive counter atomically and reports whether a unit was taken; with a count of
// 1, only one of several racing receiver threads gets true.
bool takeOne(std::atomic<int>& counter) {
    int v = counter.load();
    while (v > 0)
        if (counter.compare_exchange_weak(v, v - 1)) return true;
    return false;
}

// Rounds to whole hertz for log and error text: 2048000.4 gives "2048000".
std::string formatHz(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

// One connection's state; receiver is an index into receivers_, -1 while no device is selected.
struct Hub::User {
    int id = 0;
    std::string address;
    std::shared_ptr<Outlet> outlet;
    bool hello = false;
    // may grants control rights; hello is set once a valid hello arrives.
    bool may = false;
    int receiver = -1;  // index into receivers_
    int tuner = 1;
    // Set by a successful Init and cleared by Uninit or leaving; receiver threads send only to
    // streaming users.
    bool streaming = false;
    // Copied by the receiver thread at every block, so a change takes effect from the next block.
    FeedRequest request;
};

// running is set only by a controller's Init; controller holds a user id, 0 for none.
struct Hub::Receiver {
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
    std::thread thread;

    // activeTuner 2 selects record b; any other value selects a.
    const TunerRecord& active() const { return activeTuner == 2 ? b : a; }
};

Hub::Hub(HubOptions options, LineSink log) : options_(std::move(options)), log_(std::move(log)) {
    for (const auto& model : options_.receivers) {
        auto r = std::make_unique<Receiver>();
        r->model = model;
        r->dev = makeDeviceRecord(model.defaultRate);
        TunerSettings t;
        t.rfHz = model.defaultRfHz;
        // Both tuner records start at the model's default frequency with a bandwidth of 1536 kHz.
        t.bandwidthKhz = 1536;
        r->a = makeTunerRecord(t);
        r->b = makeTunerRecord(t);
        receivers_.push_back(std::move(r));
    }
    // Threads start only after every receiver exists, because each thread reads receivers_ by
    // index.
    for (size_t i = 0; i < receivers_.size(); ++i) receivers_[i]->thread = std::thread([this, i] { runReceiver(i); });
}

Hub::~Hub() { stop(); }

// Only the first call sets quitting_, notifies and joins; a later call, such as the destructor's
// after an explicit stop, returns at once.
void Hub::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quitting_) return;
        quitting_ = true;
    }
    // Notified after releasing the lock; each waiting thread sees quitting_ and leaves its loop.
    wake_.notify_all();
    for (auto& r : receivers_)
        if (r->thread.joinable()) r->thread.join();
}

Hub::User* Hub::findUser(int id) {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : it->second.get();
}

Hub::Receiver* Hub::findReceiver(const std::string& serial) {
    for (auto& r : receivers_)
        if (r->model.serial == serial) return r.get();
    return nullptr;
}

void Hub::sendTo(User& user, const std::string& text) { user.outlet->sendText(text); }

// Returns the new user's id, or 0 with refuseCode and refuseReason filled. The blocked list is
// checked before the user limit, so a blocked address gets 4003 even when the server is full.
int Hub::connect(const std::string& address, std::shared_ptr<Outlet> outlet, uint16_t& refuseCode,
                 std::string& refuseReason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocked_.count(address)) {
        refuseCode = 4003;
        refuseReason = "blocked";
        emit("refused addr=" + address + " code=4003");
        return 0;
    }
    if (int(users_.size()) >= options_.maxUsers) {
        refuseCode = 4005;
        refuseReason = "server full: " + std::to_string(users_.size()) + " of " + std::to_string(options_.maxUsers) +
                       " users";
        emit("refused addr=" + address + " code=4005");
        return 0;
    }
    auto user = std::make_unique<User>();
    user->id = nextUserId_++;
    user->address = address;
    user->outlet = std::move(outlet);
    // A new user asks for the server's best margin until set_min_margin changes it.
    user->request.margin = options_.maxMargin;
    user->request.realMode = options_.realMode;
    const int id = user->id;
    users_[id] = std::move(user);
    emit("connect id=" + std::to_string(id) + " addr=" + address);
    return id;
}

// Leaves the receiver before erasing, so the remaining users get control updates and a receiver
// left without a streaming user stops.
void Hub::disconnect(int userId, int closeCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    User* user = findUser(userId);
    if (!user) return;
    leaveReceiver(*user);
    users_.erase(userId);
    // A closeCode of 0 or less is left out of the log line.
    emit("disconnect id=" + std::to_string(userId) + (closeCode > 0 ? " code=" + std::to_string(closeCode) : ""));
}

void Hub::handleText(int userId, const std::string& text) {
    // Parsed outside the lock with exceptions off; a parse failure gives a discarded value.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;  // not one JSON object: ignored
    std::lock_guard<std::mutex> lock(mutex_);
    User* user = findUser(userId);
    if (!user) return;
    const std::string type = stringOf(message, "type");
    if (type == "hello") {
        onHello(*user, message);
        return;
    }
    // Any message other than hello before a successful hello closes the connection with 1008.
    if (!user->hello) {
        user->outlet->close(1008, "hello expected first");
        return;
    }
    if (type == "call") {
        onCall(*user, message);
    } else if (type == "set_min_margin") {
        // With maxMargin 30, asking 0 gives 30, 50 gives 30 and 10 gives 10; with maxMargin 0 the
        // asked value stands, clamped to 0..60.
        const int asked = int(intOf(message, "min_margin", 0));
        const int best = options_.maxMargin;
        int applied = asked;
        if (best > 0) applied = asked <= 0 ? best : std::min(asked, best);
        applied = std::clamp(applied, 0, 60);
        user->request.margin = applied;
        nlohmann::ordered_json m;
        m["type"] = "min_margin";
        m["min_margin"] = applied;
        m["max_margin"] = best;
        sendTo(*user, jsonText(m));
    } else if (type == "channels") {
        onChannels(*user, message);
    } else if (type == "fresh") {
        // fresh applies only to tuner 0 outside channel mode, where it bumps formatEpoch in the
        // request the receiver thread copies.
        if (intOf(message, "tuner", 0) == 0 && !user->request.channel) user->request.formatEpoch++;
    }
    // Other types are ignored, as the client ignores unknown server messages.
}

void Hub::onHello(User& user, const json& message) {
    // A wrong protocol or version closes with 1002 and leaves hello unset.
    if (stringOf(message, "protocol") != "quorvan-iq" || intOf(message, "version", 0) != 1) {
        user.outlet->close(1002, "unsupported protocol: quorvan-iq version 1 expected");
        return;
    }
    std::string token;
    auto auth = message.find("auth");
    if (auth != message.end() && auth->is_object()) token = stringOf(*auth, "token");
    // Without configured tokens every user may control; otherwise the offered token must match
    // one, and a missing auth object gives an empty token.
    user.may = options_.tokens.empty() || tokenMatches(options_.tokens, token);
    user.hello = true;

    nlohmann::ordered_json welcome;
    welcome["type"] = "welcome";
    welcome["protocol"] = "quorvan-iq";
    welcome["version"] = 1;
    welcome["server"] = "quorvan-sim";
    welcome["features"] = options_.channels ? nlohmann::ordered_json::array({"channels"}) : nlohmann::ordered_json::array();
    welcome["max_margin"] = options_.maxMargin;
    sendTo(user, jsonText(welcome));
    // The device list always follows the welcome.
    sendTo(user, devicesMessage());
    emit("hello id=" + std::to_string(user.id) + " may=" + (user.may ? "1" : "0"));
}

std::string Hub::devicesMessage() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : receivers_) {
        // Unplugged receivers are left out; shared appears only while some user has selected the
        // device.
        if (r->unplugged) continue;
        nlohmann::ordered_json d;
        d["serial"] = r->model.serial;
        d["hwVer"] = r->model.hwVer;
        d["usb"] = {{"name", r->model.name}};
        d["busy"] = !r->users.empty();
        if (!r->users.empty()) d["shared"] = {{"running", r->running}, {"users", r->users.size()}};
        d["rates"] = r->model.rates;
        d["max_rate"] = r->model.maxRate;
        list.push_back(std::move(d));
    }
    nlohmann::ordered_json m;
    m["type"] = "devices";
    m["devices"] = std::move(list);
    return jsonText(m);
}

// Builds JSON members, each starting with a comma, holding the base64 of the device record and
// tuner a, plus tuner b for dual-tuner models; the callers splice them into their own text.
std::string Hub::paramsMembers(const Receiver& r) const {
    std::string s = ",\"dev\":\"" + encodeBase64(r.dev.data(), r.dev.size()) + "\",\"a\":\"" +
                    encodeBase64(r.a.data(), r.a.size()) + "\"";
    if (dualTuner(r.model)) s += ",\"b\":\"" + encodeBase64(r.b.data(), r.b.size()) + "\"";
    return s;
}

void Hub::reply(User& user, int64_t id, const std::string& fn, int err, const std::string& lastError,
                bool withRecords) {
    // fn and lastError go through json dump for quoting; the records are appended only when asked
    // for and the user has a receiver.
    std::string text = "{\"type\":\"reply\",\"id\":" + std::to_string(id) + ",\"fn\":" + json(fn).dump() +
                       ",\"err\":" + std::to_string(err) + ",\"lastError\":" + json(lastError).dump();
    if (withRecords && user.receiver >= 0) text += paramsMembers(*receivers_[size_t(user.receiver)]);
    text += "}";
    sendTo(user, text);
}

void Hub::broadcastControl(Receiver& r) {
    // Each user gets its own view: you is true only for the controller, and may is that user's own
    // right.
    for (int id : r.users) {
        User* u = findUser(id);
        if (!u) continue;
        nlohmann::ordered_json m;
        m["type"] = "control";
        m["you"] = r.controller == id;
        m["may"] = u->may;
        m["running"] = r.running;
        m["controlled"] = r.controller != 0;
        m["users"] = r.users.size();
        sendTo(*u, jsonText(m));
    }
}

void Hub::broadcastParams(Receiver& r) {
    const std::string text = "{\"type\":\"params\"" + paramsMembers(r) + "}";
    for (int id : r.users)
        if (User* u = findUser(id)) sendTo(*u, text);
}

// Only ever stops the receiver, since running is set only by Init; a running receiver with no
// streaming user stops and its thread waits on wake_.
void Hub::updateRunning(Receiver& r) {
    bool anyStreaming = false;
    for (int id : r.users)
        if (User* u = findUser(id); u && u->streaming) anyStreaming = true;
    if (r.running && !anyStreaming) {
        r.running = false;
        emit("stopped serial=" + r.model.serial);
    }
}

void Hub::stopStreaming(User& user) {
    user.streaming = false;
    if (user.receiver >= 0) updateRunning(*receivers_[size_t(user.receiver)]);
}

void Hub::leaveReceiver(User& user) {
    if (user.receiver < 0) return;
    Receiver& r = *receivers_[size_t(user.receiver)];
    // Compared after leaving, so a broadcast goes out when this stopped the receiver or anyone is
    // left to tell.
    const bool wasRunning = r.running;
    user.streaming = false;
    r.users.erase(std::remove(r.users.begin(), r.users.end(), user.id), r.users.end());
    // Control is not handed on: a user with the right takes it with "TakeControl".
    if (r.controller == user.id) r.controller = 0;
    user.receiver = -1;
    // Channel mode belongs to the receiver session and is dropped with it.
    user.request.channel = false;
    updateRunning(r);
    if (wasRunning != r.running || !r.users.empty()) broadcastControl(r);
}

void Hub::raiseEvent(Receiver& r, int event) {
    const std::string text = "{\"type\":\"event\",\"event\":" + std::to_string(event) + ",\"serial\":" +
                             json(r.model.serial).dump() + "}";
    // Iterates a copy, because leaveReceiver erases from r.users.
    std::vector<int> ids = r.users;
    for (int id : ids) {
        if (User* u = findUser(id)) {
            sendTo(*u, text);
            leaveReceiver(*u);
        }
    }
    // Reset even when there were no users, so the receiver ends stopped and uncontrolled in every
    // case.
    r.running = false;
    r.controller = 0;
}

void Hub::onChannels(User& user, const json& message) {
    // Only the first entry of a tuner-0 list is used, and it must have id 0; an empty or missing
    // list leaves channel mode, bumping formatEpoch only if channel mode was on.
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
    // A rate of 0 or less, including numeric text that fails to parse, ignores the whole message.
    if (rate <= 0) return;
    const bool fresh = intOf(message, "fresh", 0) != 0;
    // channelEpoch rises on entering channel mode, on a rate change or on fresh; a retune to
    // another rf at the same rate keeps it.
    if (!user.request.channel || rate != user.request.channelRate || fresh) user.request.channelEpoch++;
    user.request.channel = true;
    user.request.channelRf = rf;
    user.request.channelRate = rate;
}

void Hub::onCall(User& user, const json& message) {
    const int64_t id = intOf(message, "id", 0);
    const std::string fn = stringOf(message, "fn");
    emit("call id=" + std::to_string(user.id) + " fn=" + json(fn).dump());
    // r is the receiver already selected, or null.
    Receiver* r = user.receiver >= 0 ? receivers_[size_t(user.receiver)].get() : nullptr;

    if (fn == "SelectDevice") {
        Receiver* target = findReceiver(stringOf(message, "serial"));
        // The unplugged check comes first, so a device both unplugged and failed reports "no such
        // device".
        if (!target || target->unplugged) return reply(user, id, fn, 1, "no such device");
        if (target->failed) return reply(user, id, fn, 1, "device failed");
        // A user without rights may only join a receiver that is already running.
        if (!user.may && !target->running) return reply(user, id, fn, 1, kNotRunning);
        // Reselecting the same receiver keeps membership and control; switching leaves the old one
        // first.
        if (r && r != target) leaveReceiver(user);
        // target came from findReceiver, so its position is always found in receivers_.
        const int index = int(std::find_if(receivers_.begin(), receivers_.end(),
                                           [&](const auto& p) { return p.get() == target; }) -
                              receivers_.begin());
        if (user.receiver != index) {
            user.receiver = index;
            target->users.push_back(user.id);
        }
        // Tuner 2 is chosen only on a dual-tuner model; any other value falls back to 1.
        user.tuner = dualTuner(target->model) && intOf(message, "tuner", 1) == 2 ? 2 : 1;
        // The first user with rights to select an uncontrolled receiver takes control
        // automatically.
        if (user.may && target->controller == 0) target->controller = user.id;
        // The active tuner changes only while the receiver is stopped, so a running stream keeps
        // its tuner.
        if (target->controller == user.id && !target->running) target->activeTuner = user.tuner;
        reply(user, id, fn, 0, "");
        const ReceiverModel& m = target->model;
        // Family limits follow the reply; an empty range list gives 0 for each bound.
        if (m.family == GainFamily::kRtlsdr) {
            nlohmann::ordered_json info;
            info["type"] = "info";
            info["rtlsdr"] = {{"gainsTenthDb", m.gainsTenthDb},
                              {"minHz", m.ranges.empty() ? 0.0 : m.ranges.front().first},
                              {"tunerMinHz", m.ranges.empty() ? 0.0 : m.ranges.front().first},
                              {"tunerMaxHz", m.ranges.empty() ? 0.0 : m.ranges.back().second}};
            sendTo(user, jsonText(info));
        } else if (m.family == GainFamily::kAirspy) {
            nlohmann::ordered_json info;
            info["type"] = "info";
            info["airspy"] = {{"numGains", m.numGains},
                              {"tunerMinHz", m.ranges.empty() ? 0.0 : m.ranges.front().first},
                              {"tunerMaxHz", m.ranges.empty() ? 0.0 : m.ranges.back().second}};
            sendTo(user, jsonText(info));
        } else if (m.family == GainFamily::kAirspyHf) {
            nlohmann::ordered_json info;
            info["type"] = "info";
            info["airspyhf"] = {{"attDb", m.attDb}};
            sendTo(user, jsonText(info));
        }
        // Every user of the target, this one included, learns the new user count and controller.
        broadcastControl(*target);
        emit("select id=" + std::to_string(user.id) + " serial=" + m.serial +
             " control=" + (target->controller == user.id ? "1" : "0"));
        return;
    }

    // Every function below needs a selected receiver.
    if (!r) return reply(user, id, fn, 1, "no device selected");

    if (fn == "GetDeviceParams") return reply(user, id, fn, 0, "", true);

    if (fn == "Init") {
        // A user with rights takes control on Init of an uncontrolled receiver.
        if (r->controller == 0 && user.may) {
            r->controller = user.id;
            broadcastControl(*r);
        }
        if (r->controller != user.id) {
            if (!r->running) return reply(user, id, fn, 1, kNotRunning);
            // A listener joins the running stream as it is.
            user.streaming = true;
            user.request.formatEpoch++;
            reply(user, id, fn, 0, "", true);
            emit("init id=" + std::to_string(user.id) + " listener");
            return;
        }
        std::string error;
        // A failed Init leaves the records unchanged, since applyInit writes them back only after
        // every check.
        if (!applyInit(user, *r, message, error)) return reply(user, id, fn, 1, error);
        const bool wasRunning = r->running;
        // Init on a running receiver reapplies the parameters; control is rebroadcast only on a
        // start.
        r->running = true;
        user.streaming = true;
        user.request.formatEpoch++;
        reply(user, id, fn, 0, "", true);
        broadcastParams(*r);
        if (!wasRunning) broadcastControl(*r);
        // Wakes the receiver thread waiting for running.
        wake_.notify_all();
        emit("init id=" + std::to_string(user.id) + " serial=" + r->model.serial + " rate=" +
             formatHz(readDouble(r->dev, device_field::kSampleRate)) + " rf=" + formatHz(readTuner(r->active()).rfHz));
        return;
    }

    if (fn == "Update") {
        if (r->controller != user.id) return reply(user, id, fn, 1, "not in control");
        std::string error;
        if (!applyUpdate(user, *r, message, error)) return reply(user, id, fn, 1, error);
        reply(user, id, fn, 0, "", true);
        broadcastParams(*r);
        return;
    }

    if (fn == "TakeControl") {
        // Rights are the only condition; the previous controller learns of the change from the
        // broadcast.
        if (!user.may) return reply(user, id, fn, 1, "not allowed: a token with control rights is needed");
        r->controller = user.id;
        reply(user, id, fn, 0, "");
        broadcastControl(*r);
        emit("control id=" + std::to_string(user.id) + " serial=" + r->model.serial);
        return;
    }

    if (fn == "Uninit") {
        const bool wasRunning = r->running;
        // Stops only this user's stream; the receiver keeps running while another user streams.
        stopStreaming(user);
        reply(user, id, fn, 0, "");
        if (wasRunning != r->running) broadcastControl(*r);
        return;
    }

    if (fn == "ReleaseDevice") {
        // Replied before leaving; leaving also gives up control if this user held it.
        reply(user, id, fn, 0, "");
        leaveReceiver(user);
        return;
    }

    reply(user, id, fn, 1, "unknown function");
}

bool Hub::applyInit(User& user, Receiver& r, const json& message, std::string& error) {
    // Works on copies of the device and tuner records and writes them back only after the rate and
    // frequency checks pass; absent members keep the current records.
    DeviceRecord dev = r.dev;
    TunerRecord tuner = user.tuner == 2 ? r.b : r.a;
    bool devPresent = false, tunerPresent = false;
    if (!decodeRecordMember(message, "dev", dev, devPresent) ||
        !decodeRecordMember(message, user.tuner == 2 ? "b" : "a", tuner, tunerPresent)) {
        error = "malformed parameter record";
        return false;
    }
    const double rate = readDouble(dev, device_field::kSampleRate);
    // The negated test rejects NaN too: 62500 up to maxRate is accepted, 50000 is rejected.
    if (!(rate >= kMinRate && rate <= r.model.maxRate)) {
        error = "sample rate " + formatHz(rate) + " not supported (up to " + formatHz(r.model.maxRate) + ")";
        return false;
    }
    TunerSettings t = readTuner(tuner);
    if (!coversFrequency(r.model, t.rfHz)) {
        error = "frequency " + formatHz(t.rfHz) + " Hz out of range";
        return false;
    }
    // Gain reduction is forced into 20..59: 10 becomes 20, 70 becomes 59.
    t.gainReduction = std::clamp(t.gainReduction, 20, 59);
    writeTuner(tuner, t);
    r.dev = dev;
    (user.tuner == 2 ? r.b : r.a) = tuner;
    r.activeTuner = user.tuner;
    return true;
}

bool Hub::applyUpdate(User& user, Receiver& r, const json& message, std::string& error) {
    // A tuner 2 request on a single-tuner model updates tuner a.
    const int tunerArg = int(intOf(message, "tuner", 1)) == 2 && dualTuner(r.model) ? 2 : 1;
    TunerRecord incoming{};
    bool present = false;
    // Unlike Init, Update requires the record.
    if (!decodeRecordMember(message, tunerArg == 2 ? "b" : "a", incoming, present) || !present) {
        error = "malformed parameter record";
        return false;
    }
    // The reason bits choose which fields of the incoming record are taken; the others keep their
    // stored values, so reason 0 changes nothing yet is still written back and logged.
    const uint32_t reason = uint32_t(intOf(message, "reason", 0));
    TunerRecord& stored = tunerArg == 2 ? r.b : r.a;
    TunerSettings now = readTuner(stored);
    const TunerSettings asked = readTuner(incoming);
    // A frequency out of range fails before anything is written, even when the gain bit is set
    // too.
    if (reason & update_reason::kFrequency) {
        if (!coversFrequency(r.model, asked.rfHz)) {
            error = "frequency " + formatHz(asked.rfHz) + " Hz out of range";
            return false;
        }
        now.rfHz = asked.rfHz;
    }
    if (reason & update_reason::kGain) {
        now.gainReduction = std::clamp(asked.gainReduction, 20, 59);
        now.lnaState = asked.lnaState;
    }
    if (reason & update_reason::kAgc) now.agc = asked.agc;
    writeTuner(stored, now);
    char reasonText[16];
    // Logged in hex: reason 5 gives "0x5".
    std::snprintf(reasonText, sizeof reasonText, "0x%x", reason);
    emit("update id=" + std::to_string(user.id) + " serial=" + r.model.serial + " rf=" + formatHz(now.rfHz) +
         " gr=" + std::to_string(now.gainReduction) + " lna=" + std::to_string(now.lnaState) +
         " agc=" + (now.agc ? "1" : "0") + " reason=" + reasonText);
    return true;
}

namespace {

// Per-user stream state held by one receiver thread and dropped once the user no longer streams.
struct FeedSlot {
    StreamFeed feed;
    bool overflowing = false;
    uint64_t packetsSent = 0;  // reported on an abort: the client must have received exactly these
    uint64_t framesSent = 0;   // full band: where a retune lands in the user's stream
    double rfHz = 0;
    double gainDb = 0;
    // Opened in append mode for each user when a dump directory is set, and closed with the slot.
    FILE* dump = nullptr;
    ~FeedSlot() {
        if (dump) std::fclose(dump);
    }
};

// Wall clock for packet timestamps; the pacing uses steady_clock.
int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Hub::runReceiver(size_t index) {
    Receiver& r = *receivers_[index];
    // Each receiver index gets its own seed.
    SignalSource source(options_.carriers, options_.noiseDbfs, 0x5eed0000u + index);
    std::map<int, std::unique_ptr<FeedSlot>> feeds;
    std::vector<int16_t> iq;
    std::vector<OutMessage> messages;
    std::vector<uint8_t> intended;
    bool wasRunning = false;
    double rate = 0;
    Clock::time_point start;
    uint64_t sampleIndex = 0;
    int64_t baseNs = 0;
    Clock::time_point lastLagReport{};

    struct Subscriber {
        int id;
        std::shared_ptr<Outlet> outlet;
        FeedRequest request;
    };
    std::vector<Subscriber> subscribers;

    // Each pass makes and sends one block; the state is copied under the lock into locals and
    // subscribers, and everything after runs unlocked.
    for (;;) {
        double rf = 0, blockRate = 0, gainDb = 0;
        bool muted = false;
        subscribers.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // While stopped, every feed is dropped before waiting, so a restart begins new streams
            // and reopens the dumps.
            if (!r.running && !quitting_) {
                feeds.clear();
                wasRunning = false;
            }
            wake_.wait(lock, [&] { return quitting_ || r.running; });
            if (quitting_) break;
            blockRate = readDouble(r.dev, device_field::kSampleRate);
            const TunerSettings t = readTuner(r.active());
            rf = t.rfHz;
            gainDb = relativeGainDb(r.model, t.gainReduction, t.lnaState, t.agc);
            muted = r.muted;
            for (int id : r.users) {
                User* u = findUser(id);
                if (u && u->streaming) subscribers.push_back({id, u->outlet, u->request});
            }
        }
        // Timing restarts on every start and every rate change: sampleIndex counts from 0 against
        // a new start point and wall-clock base.
        if (!wasRunning || blockRate != rate) {
            rate = blockRate;
            start = Clock::now();
            sampleIndex = 0;
            baseNs = wallClockNs();
            wasRunning = true;
        }
        if (const int stall = stallMs_.exchange(0); stall > 0) {
            // The device delivers nothing for a while; what it missed is lost, not replayed.
            emit("stall ms=" + std::to_string(stall));
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
            // 500 ms at 2000000 Hz skips 1000000 samples, so the timestamps show the gap.
            sampleIndex += uint64_t(double(stall) * rate / 1000.0);
        }

        // About 5 ms of samples per block, at least 256 frames and at most max(256, packetFrames):
        // 2048000 Hz gives 10240 frames unless packetFrames is smaller.
        const size_t frames = std::clamp(size_t(rate / 200), size_t(256), std::max<size_t>(256, options_.packetFrames));
        iq.clear();
        // A muted receiver sends zeros and reports a noise level of 0.
        if (muted)
            iq.assign(frames * 2, 0);
        else
            source.generate(rf, rate, gainDb, frames, iq);
        BandBlock block;
        block.iq = iq.data();
        block.frames = frames;
        block.rfHz = rf;
        block.rate = rate;
        // The timestamp of the block's first sample: sampleIndex / rate seconds after baseNs.
        block.timestampNs = baseNs + int64_t(double(sampleIndex) * 1e9 / rate);
        block.noiseRms = muted ? 0.0 : source.noiseRms(gainDb);

        // Feeds of users no longer streaming are erased, which closes their dumps.
        for (auto it = feeds.begin(); it != feeds.end();) {
            const bool present = std::any_of(subscribers.begin(), subscribers.end(),
                                             [&](const Subscriber& s) { return s.id == it->first; });
            it = present ? std::next(it) : feeds.erase(it);
        }
        for (const Subscriber& s : subscribers) {
            auto& slot = feeds[s.id];
            if (!slot) {
                slot = std::make_unique<FeedSlot>();
                if (!options_.dumpDir.empty())
                    slot->dump = std::fopen((options_.dumpDir + "/user-" + std::to_string(s.id) + ".bin").c_str(), "ab");
            }
            // A client that does not keep up loses packets, never the server's pace; its
            // stream restarts with an announcement once its queue has drained.
            const size_t queued = s.outlet->queuedBytes();
            // Over the limit, the user gets no packets this block, and the overflow is logged once
            // until it ends.
            if (queued > options_.queueLimitBytes) {
                if (!slot->overflowing) emit("overflow id=" + std::to_string(s.id) + " queued=" + std::to_string(queued));
                slot->overflowing = true;
                continue;
            }
            if (slot->overflowing) {
                // Resumes only after the queue falls to a quarter of the limit, then restarts the
                // feed.
                if (queued > options_.queueLimitBytes / 4) continue;
                slot->overflowing = false;
                slot->feed.restart();
            }
            messages.clear();
            intended.clear();
            PacketTweaks tweaks;
            // Each escape unit applies to one subscriber's block.
            tweaks.escape = takeOne(escapeNext_);
            // intended is filled only when dumping.
            slot->feed.produce(block, s.request, tweaks, messages, slot->dump ? &intended : nullptr);
            // The retune and gain logs and framesSent follow the full-band stream only; in channel
            // mode they stay as they are.
            if (!s.request.channel) {
                // rfHz 0 means no block yet, so the first block logs no retune; framesSent above 0
                // likewise skips the first gain log.
                if (slot->rfHz != 0 && slot->rfHz != rf)
                    emit("retuned id=" + std::to_string(s.id) + " rf=" + formatHz(rf) +
                         " frames=" + std::to_string(slot->framesSent));
                if (slot->framesSent > 0 && slot->gainDb != gainDb)
                    emit("gain id=" + std::to_string(s.id) + " db=" + std::to_string(std::lround(gainDb)) +
                         " frames=" + std::to_string(slot->framesSent));
                slot->rfHz = rf;
                slot->gainDb = gainDb;
                slot->framesSent += frames;
            }
            if (slot->dump && !intended.empty()) {
                std::fwrite(intended.data(), 1, intended.size(), slot->dump);
                std::fflush(slot->dump);
            }
            for (auto& m : messages) {
                if (!m.binary) {
                    s.outlet->sendText(std::move(m.text));
                    continue;
                }
                // The flipped byte is index 1 for a plain message and index 7 for a channel
                // message, and the size check keeps either inside the message.
                const size_t prefix = m.bytes[0] == quorvan_net::kChannelPrefix ? 2 : 1;
                if (takeOne(corruptNext_) && m.bytes.size() > prefix + 5) {
                    // The packet's magic: a corruption the client detects for certain.
                    m.bytes[prefix == 2 ? prefix + 5 : prefix] ^= 0xff;
                    emit("corrupted id=" + std::to_string(s.id));
                }
                if (takeOne(truncateNext_)) {
                    // Halved, keeping at least the prefix and one byte.
                    m.bytes.resize(std::max(prefix + 1, m.bytes.size() / 2));
                    emit("truncated id=" + std::to_string(s.id));
                }
                // Counted before sending, so that a packet already on its way when the
                // command arrived is not one of the N.
                int left = closeAfter_.load();
                while (left > 0 && !closeAfter_.compare_exchange_weak(left, left - 1)) {
                }
                // Sent before the abort, so the packet that reaches zero is the last one
                // delivered, and packetsSent counts it.
                s.outlet->sendBinary(std::move(m.bytes));
                ++slot->packetsSent;
                if (left == 1) {
                    closeAfter_ = -1;
                    s.outlet->abort();
                    emit("aborted id=" + std::to_string(s.id) + " packets=" + std::to_string(slot->packetsSent));
                    // The rest of this user's messages for the block are dropped.
                    break;
                }
            }
        }

        sampleIndex += frames;
        const Clock::time_point deadline =
            start + std::chrono::nanoseconds(int64_t(double(sampleIndex) * 1e9 / rate));
        const Clock::time_point now = Clock::now();
        // Up to 200 ms late the thread skips its sleep and catches up; beyond that the lateness is
        // skipped: 0.5 s behind at 2000000 Hz skips 1000000 samples.
        if (now > deadline + std::chrono::milliseconds(200)) {
            // Behind real time: say so and skip what cannot be sent in time, so that the
            // stream keeps its pace and the gap shows in the timestamps.
            const double behind = std::chrono::duration<double>(now - deadline).count();
            const uint64_t skipped = uint64_t(behind * rate);
            sampleIndex += skipped;
            // Lag is logged at most once per second.
            if (now - lastLagReport > std::chrono::seconds(1)) {
                lastLagReport = now;
                emit("lag serial=" + r.model.serial + " behind_ms=" + std::to_string(int(behind * 1000)) +
                     " skipped_frames=" + std::to_string(skipped));
            }
        } else {
            std::this_thread::sleep_until(deadline);
        }
    }
}

std::string Hub::command(const std::string& line) {
    // Reads up to three whitespace-separated words; missing words stay empty.
    std::istringstream in(line);
    std::string cmd, arg1, arg2;
    in >> cmd >> arg1 >> arg2;
    // Accepts only a whole decimal from 0 to 100000000: "12" passes, while "12x", "-1" and an
    // empty word fail.
    auto number = [](const std::string& s, int& out) {
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || v < 0 || v > 100000000) return false;
        out = int(v);
        return true;
    };
    int n = 0;

    // The fault counters are atomics, so these are set without taking mutex_.
    if (cmd == "stall" || cmd == "corrupt" || cmd == "truncate" || cmd == "escape" || cmd == "close-after") {
        if (!number(arg1, n)) return "error " + cmd + ": a number is expected";
        if (cmd == "stall") stallMs_ = n;
        if (cmd == "corrupt") corruptNext_ = n;
        if (cmd == "truncate") truncateNext_ = n;
        if (cmd == "escape") escapeNext_ = n;
        // close-after 0 disables a pending drop.
        if (cmd == "close-after") closeAfter_ = n > 0 ? n : -1;
        return "ok " + cmd + " " + std::to_string(n);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (cmd == "users") {
        std::string out = "ok users=" + std::to_string(users_.size());
        for (const auto& [id, u] : users_) {
            const Receiver* r = u->receiver >= 0 ? receivers_[size_t(u->receiver)].get() : nullptr;
            out += " [id=" + std::to_string(id) + " addr=" + u->address + " may=" + (u->may ? "1" : "0") +
                   " device=" + (r ? r->model.serial : "-") + " control=" + (r && r->controller == id ? "1" : "0") +
                   " streaming=" + (u->streaming ? "1" : "0") + " margin=" + std::to_string(u->request.margin) +
                   " channel=" + (u->request.channel ? formatHz(u->request.channelRf) : "-") + "]";
        }
        return out;
    }
    if (cmd == "receivers") {
        std::string out = "ok receivers=" + std::to_string(receivers_.size());
        for (const auto& r : receivers_) {
            const TunerSettings t = readTuner(r->active());
            out += " [serial=" + r->model.serial + " running=" + (r->running ? "1" : "0") + " users=" +
                   std::to_string(r->users.size()) + " controller=" + std::to_string(r->controller) +
                   " rate=" + formatHz(readDouble(r->dev, device_field::kSampleRate)) + " rf=" + formatHz(t.rfHz) +
                   " gr=" + std::to_string(t.gainReduction) + " lna=" + std::to_string(t.lnaState) +
                   " agc=" + (t.agc ? "1" : "0") + (r->unplugged ? " unplugged" : "") + (r->failed ? " failed" : "") +
                   "]";
        }
        return out;
    }
    if (cmd == "kick") {
        if (!number(arg1, n)) return "error kick: a user id is expected";
        User* u = findUser(n);
        if (!u) return "error kick: no user " + arg1;
        // Only asks the outlet to close; the user stays in users_ until disconnect is called.
        u->outlet->close(4004, "disconnected by the operator");
        return "ok kick " + arg1;
    }
    if (cmd == "unplug" || cmd == "fail" || cmd == "plug" || cmd == "mute" || cmd == "unmute") {
        Receiver* r = findReceiver(arg1);
        if (!r) return "error " + cmd + ": no receiver " + arg1;
        if (cmd == "unplug") {
            // Event 2 for unplug or 4 for fail goes to every user of the receiver, and each is
            // then made to leave it.
            raiseEvent(*r, 2);
            // The flag is set after raiseEvent, and SelectDevice refuses the receiver until plug.
            r->unplugged = true;
        } else if (cmd == "fail") {
            raiseEvent(*r, 4);
            r->failed = true;
        } else if (cmd == "plug") {
            // plug clears both flags; the receiver stays stopped until a new Init.
            r->unplugged = false;
            r->failed = false;
        } else {
            // mute and unmute change only the signal; the stream keeps running.
            r->muted = cmd == "mute";
        }
        return "ok " + cmd + " " + arg1;
    }
    if (cmd == "block" || cmd == "unblock") {
        if (arg1.empty()) return "error " + cmd + ": an address is expected";
        if (cmd == "block")
            blocked_.insert(arg1);
        else
            blocked_.erase(arg1);
        return "ok " + cmd + " " + arg1;
    }
    if (cmd == "max-users") {
        if (!number(arg1, n)) return "error max-users: a number is expected";
        // Lowering the limit refuses new connections but keeps the users already connected.
        options_.maxUsers = n;
        return "ok max-users " + arg1;
    }
    if (cmd == "garbage") {
        // Texts a client must ignore: not JSON, not an object, no or an unknown type, and
        // known types whose members carry nothing the client acts on.
        static const char* const kGarbage[] = {
            "not json at all", "{\"type\":\"control\"", "[\"type\",\"event\"]", "\"event\"", "42", "",
            "{}", "{\"type\":17}", "{\"type\":\"no such type\"}", "{\"type\":\"event\",\"event\":2.5}",
            "{\"type\":\"event\",\"event\":\"2\"}", "{\"type\":\"event\",\"event\":3}",
            "{\"type\":\"reply\",\"id\":987654,\"err\":1}", "{\"type\":\"stream\",\"tuner\":1}",
            "{\"type\":\"chan\",\"tuner\":0,\"id\":5}", "{\"a\":[[[[[[[[[[[[1]]]]]]]]]]]]}", "{\"type\":\"event\"} trailing",
        };
        // Every text goes to every connected user, including users that have not sent hello.
        for (auto& [id, u] : users_)
            for (const char* text : kGarbage) sendTo(*u, text);
        return "ok garbage " + std::to_string(users_.size());
    }
    if (cmd == "ping") {
        for (auto& [id, u] : users_) u->outlet->ping();
        return "ok ping " + std::to_string(users_.size());
    }
    return "error unknown command: " + cmd;
}

}  // namespace quorvan_sim
