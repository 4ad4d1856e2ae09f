// One handler per device call ("call" messages), chosen from a table by the call's name.
#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "hub.h"
#include "hz_text.h"
#include "protocol/server_texts.h"
#include "receiver_settings.h"
#include "server_messages.h"
#include "untrusted_json.h"

namespace quorvan_sim {

namespace {

// The reply text for a user who cannot start a stopped receiver, sent both by SelectDevice from a
// user without the right and by Init from a listener.
const std::string kNotRunning = std::string(quorvan_net::kNotRunningLead) + ": someone with control has to start it";

}  // namespace

// Gathers one request for its handler: the client's id, echoed in the reply, the function name,
// the message and the user's receiver, all resolved once in onCall. The message is held by
// reference, so a Call lives only as long as the message it came from.
struct Hub::Call {
    User& user;
    int64_t id;
    std::string fn;
    const nlohmann::json& message;
    Receiver* receiver;  // the user's; null until one is selected
};

void Hub::onCall(User& user, const nlohmann::json& message) {
    // needsReceiver marks calls that are refused before their handler runs when the user has no
    // receiver, so those handlers may dereference call.receiver without a check.
    struct Entry {
        CallHandler handler;
        bool needsReceiver;
    };
    static const std::map<std::string, Entry> kCalls = {
        {"SelectDevice", {&Hub::onSelectDevice, false}},
        {"GetDeviceParams", {&Hub::onGetDeviceParams, true}},
        {"Init", {&Hub::onInit, true}},
        {"Update", {&Hub::onUpdate, true}},
        {"TakeControl", {&Hub::onTakeControl, true}},
        {"Uninit", {&Hub::onUninit, true}},
        {"ReleaseDevice", {&Hub::onReleaseDevice, true}},
    };
    // A missing id becomes 0. The receiver is looked up here, before the handler runs, so
    // SelectDevice still sees the previous receiver in call.receiver.
    Call call{user, intOf(message, "id", 0), stringOf(message, "fn"), message, receiverOf(user)};
    // The name is dumped as a JSON string, so quotes or control characters sent by the client
    // appear escaped in the log line.
    emit("call id=" + std::to_string(user.id) + " fn=" + nlohmann::json(call.fn).dump());
    auto entry = kCalls.find(call.fn);
    const bool known = entry != kCalls.end();
    // The receiver check comes first, so an unknown name such as "Foo" from a user without a
    // receiver gets "no device selected", not "unknown function". Only SelectDevice runs without a
    // receiver.
    if (!call.receiver && (!known || entry->second.needsReceiver)) return reply(call, 1, "no device selected");
    if (!known) return reply(call, 1, "unknown function");
    (this->*entry->second.handler)(call);
}

// The records come from the user's receiver as it is at reply time, after the handler's changes,
// not from call.receiver.
void Hub::reply(Call& call, int err, const std::string& lastError, bool withRecords) {
    const Receiver* records = withRecords ? receiverOf(call.user) : nullptr;
    sendTo(call.user, replyMessage(call.id, call.fn, err, lastError, records));
}

void Hub::onSelectDevice(Call& call) {
    User& user = call.user;
    Receiver* target = findReceiver(stringOf(call.message, "serial"));
    if (!target || target->unplugged) return reply(call, 1, "no such device");
    if (target->failed) return reply(call, 1, "device failed");
    // A user without the right may only join a receiver that is already running.
    if (!user.may && !target->running) return reply(call, 1, kNotRunning);
    // Leaving the old receiver first clears streaming, gives up control there and may stop it.
    if (call.receiver && call.receiver != target) leaveReceiver(user);
    // The receiver's position in receivers_ is what User::receiver stores. The target came from
    // findReceiver, so it is always found.
    const int index = int(std::find_if(receivers_.begin(), receivers_.end(),
                                       [&](const auto& p) { return p.get() == target; }) -
                          receivers_.begin());
    // Selecting the same receiver again adds no duplicate id to its user list.
    if (user.receiver != index) {
        user.receiver = index;
        target->users.push_back(user.id);
    }
    // Tuner 2 only on a dual-tuner model when the message asks for 2. Any other value, or a
    // single-tuner model, gives 1, so tuner 3 becomes 1.
    user.tuner = dualTuner(target->model) && intOf(call.message, "tuner", 1) == 2 ? 2 : 1;
    // The first user with the right to select a receiver without a controller takes control
    // without asking.
    if (user.may && target->controller == 0) target->controller = user.id;
    // The controller's tuner becomes the active one only while the receiver is stopped, so a
    // running stream keeps its tuner.
    if (target->controller == user.id && !target->running) target->activeTuner = user.tuner;
    reply(call, 0, "");
    const std::string info = infoMessage(target->model);
    if (!info.empty()) sendTo(user, info);
    broadcastControl(*target);
    emit("select id=" + std::to_string(user.id) + " serial=" + target->model.serial +
         " control=" + (target->controller == user.id ? "1" : "0"));
}

void Hub::onGetDeviceParams(Call& call) { reply(call, 0, "", true); }

void Hub::onInit(Call& call) {
    User& user = call.user;
    Receiver& r = *call.receiver;
    // A free receiver is claimed here too, so Init by a user with the right works without
    // TakeControl.
    if (r.controller == 0 && user.may) {
        r.controller = user.id;
        broadcastControl(r);
    }
    if (r.controller != user.id) return initAsListener(call);
    std::string error;
    // When the settings are refused, nothing is started and running keeps its old value.
    if (!applyInit(r, user.tuner, call.message, error)) return reply(call, 1, error);
    const bool wasRunning = r.running;
    r.running = true;
    user.streaming = true;
    user.request.formatEpoch++;
    reply(call, 0, "", true);
    broadcastParams(r);
    // Parameters go out on every Init, the control state only when this Init started the receiver.
    if (!wasRunning) broadcastControl(r);
    // Wakes the receivers' threads blocked in takeSnapshot, which wait until their receiver runs.
    wake_.notify_all();
    emit("init id=" + std::to_string(user.id) + " serial=" + r.model.serial + " rate=" +
         formatHz(readDouble(r.dev, device_field::kSampleRate)) + " rf=" + formatHz(readTuner(r.active()).rfHz));
}

void Hub::initAsListener(Call& call) {
    // A listener cannot start the receiver. It needs one that is already running.
    if (!call.receiver->running) return reply(call, 1, kNotRunning);
    // A listener joins the running stream as it is.
    call.user.streaming = true;
    call.user.request.formatEpoch++;
    reply(call, 0, "", true);
    emit("init id=" + std::to_string(call.user.id) + " listener");
}

void Hub::onUpdate(Call& call) {
    Receiver& r = *call.receiver;
    // Only the controller may change settings. Listeners get the new settings through
    // broadcastParams.
    if (r.controller != call.user.id) return reply(call, 1, "not in control");
    AppliedUpdate applied;
    std::string error;
    if (!applyUpdate(r, call.message, applied, error)) return reply(call, 1, error);
    char reasonText[16];
    // The reason is logged in hex, so 5 appears as "0x5".
    std::snprintf(reasonText, sizeof reasonText, "0x%x", applied.reason);
    const TunerSettings& now = applied.now;
    emit("update id=" + std::to_string(call.user.id) + " serial=" + r.model.serial + " rf=" + formatHz(now.rfHz) +
         " gr=" + std::to_string(now.gainReduction) + " lna=" + std::to_string(now.lnaState) +
         " agc=" + (now.agc ? "1" : "0") + " reason=" + reasonText);
    reply(call, 0, "", true);
    broadcastParams(r);
}

void Hub::onTakeControl(Call& call) {
    // Nothing checks for a current controller, so a user with the right takes control from whoever
    // holds it. The others learn of it through the control broadcast.
    if (!call.user.may) return reply(call, 1, "not allowed: a token with control rights is needed");
    call.receiver->controller = call.user.id;
    reply(call, 0, "");
    broadcastControl(*call.receiver);
    emit("control id=" + std::to_string(call.user.id) + " serial=" + call.receiver->model.serial);
}

void Hub::onUninit(Call& call) {
    // Only this user stops streaming. The receiver stops only when no user on it still streams,
    // and only that change is broadcast.
    const bool wasRunning = call.receiver->running;
    stopStreaming(call.user);
    reply(call, 0, "");
    if (wasRunning != call.receiver->running) broadcastControl(*call.receiver);
}

void Hub::onReleaseDevice(Call& call) {
    // The reply is sent before leaving. The leaving user is no longer in the receiver's list, so
    // it gets none of the control messages that leaving sends.
    reply(call, 0, "");
    leaveReceiver(call.user);
}

}  // namespace quorvan_sim
