// The operator's console commands on the hub's users, receivers and admission.
#include "console_commands.h"
#include "hub.h"
#include "hz_text.h"
#include "protocol/close_codes.h"
#include "protocol/event_numbers.h"

namespace quorvan_sim {

namespace {

const char* flag(bool on) { return on ? "1" : "0"; }

// Texts a client must ignore: not JSON, not an object, no or an unknown type, and known
// types whose members carry nothing the client acts on.
const char* const kGarbage[] = {
    "not json at all", "{\"type\":\"control\"", "[\"type\",\"event\"]", "\"event\"", "42", "",
    "{}", "{\"type\":17}", "{\"type\":\"no such type\"}", "{\"type\":\"event\",\"event\":2.5}",
    "{\"type\":\"event\",\"event\":\"2\"}", "{\"type\":\"event\",\"event\":3}",
    "{\"type\":\"reply\",\"id\":987654,\"err\":1}", "{\"type\":\"stream\",\"tuner\":1}",
    "{\"type\":\"chan\",\"tuner\":0,\"id\":5}", "{\"a\":[[[[[[[[[[[[1]]]]]]]]]]]]}", "{\"type\":\"event\"} trailing",
};

}  // namespace

void Hub::addCommands(ConsoleCommands& console) {
    // The fault injector's commands go on the same console as the hub's own.
    faults_.addCommands(console);
    // Each handler takes the hub's lock for as long as it runs.
    auto locked = [this](auto f) {
        // The wrapper copies each handler and holds mutex_ for the whole call, so the report and
        // change helpers below run under the lock they expect.
        return [this, f](const ConsoleLine& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            return f(line);
        };
    };
    console.add("users", locked([this](const ConsoleLine&) { return usersReport(); }));
    console.add("receivers", locked([this](const ConsoleLine&) { return receiversReport(); }));
    console.add("kick", locked([this](const ConsoleLine& l) { return kick(l.firstWord()); }));
    // The five receiver commands share one handler that picks the action by the command's name.
    for (const char* name : {"unplug", "fail", "plug", "mute", "unmute"})
        console.add(name, locked([this](const ConsoleLine& l) { return changeReceiver(l.name, l.firstWord()); }));
    for (const char* name : {"block", "unblock"}) {
        console.add(name, locked([this](const ConsoleLine& l) {
            const std::string address = l.firstWord();
            // An empty first word is refused before admission is touched.
            if (address.empty()) return "error " + l.name + ": an address is expected";
            if (l.name == "block")
                admission_.block(address);
            else
                admission_.unblock(address);
            return "ok " + l.name + " " + address;
        }));
    }
    console.add("max-users", locked([this](const ConsoleLine& l) {
        int n = 0;
        // Accepts whole numbers from 0 to kConsoleNumberMax. Anything else leaves the limit
        // unchanged, and the reply echoes the word as typed.
        if (!parseWholeNumber(l.firstWord(), 0, kConsoleNumberMax, n)) return std::string("error max-users: a number is expected");
        admission_.setMaxUsers(n);
        return "ok max-users " + l.firstWord();
    }));
    console.add("garbage", locked([this](const ConsoleLine&) { return sendGarbage(); }));
    console.add("ping", locked([this](const ConsoleLine&) {
        // The reply counts users pinged, not pongs received.
        for (auto& [id, u] : users_) u->outlet->ping();
        return "ok ping " + std::to_string(users_.size());
    }));
}

std::string Hub::usersReport() const {
    std::string out = "ok users=" + std::to_string(users_.size());
    for (const auto& [id, u] : users_) {
        // A receiver index of -1 means none, shown as "-" with control 0.
        const Receiver* r = u->receiver >= 0 ? receivers_[size_t(u->receiver)].get() : nullptr;
        out += " [id=" + std::to_string(id) + " addr=" + u->address + " may=" + flag(u->may) +
               " device=" + (r ? r->model.serial : "-") + " control=" + flag(r && r->controller == id) +
               " streaming=" + flag(u->streaming) + " margin=" + std::to_string(u->request.margin) +
               " channel=" + (u->request.channel ? formatHz(u->request.channelRf) : "-") + "]";
    }
    return out;
}

std::string Hub::receiversReport() const {
    std::string out = "ok receivers=" + std::to_string(receivers_.size());
    for (const auto& r : receivers_) {
        // Only the active tuner's settings are reported, even on a dual-tuner model.
        const TunerSettings t = readTuner(r->active());
        out += " [serial=" + r->model.serial + " running=" + flag(r->running) +
               " users=" + std::to_string(r->users.size()) + " controller=" + std::to_string(r->controller) +
               " rate=" + formatHz(readDouble(r->dev, device_field::kSampleRate)) + " rf=" + formatHz(t.rfHz) +
               " gr=" + std::to_string(t.gainReduction) + " lna=" + std::to_string(t.lnaState) +
               " agc=" + flag(t.agc) + (r->unplugged ? " unplugged" : "") + (r->failed ? " failed" : "") + "]";
    }
    return out;
}

std::string Hub::kick(const std::string& arg) {
    int id = 0;
    if (!parseWholeNumber(arg, 0, kConsoleNumberMax, id)) return "error kick: a user id is expected";
    User* u = findUser(id);
    if (!u) return "error kick: no user " + arg;
    // The user is not removed here. The outlet is only asked to close with kCloseDisconnected.
    u->outlet->close(quorvan_net::kCloseDisconnected, "disconnected by the operator");
    return "ok kick " + arg;
}

std::string Hub::changeReceiver(const std::string& command, const std::string& serial) {
    Receiver* r = findReceiver(serial);
    if (!r) return "error " + command + ": no receiver " + serial;
    // The event goes out before the flag is set. raiseEvent makes every user leave, so they must
    // select the receiver again later.
    if (command == "unplug") {
        raiseEvent(*r, quorvan_net::kEventUnplugged);
        r->unplugged = true;
    } else if (command == "fail") {
        raiseEvent(*r, quorvan_net::kEventFailed);
        r->failed = true;
    } else if (command == "plug") {
        // Plugging clears both flags but rejoins no one and starts nothing.
        r->unplugged = false;
        r->failed = false;
    } else {
        // Only "mute" and "unmute" reach this branch, setting muted to true or false.
        r->muted = command == "mute";
    }
    return "ok " + command + " " + serial;
}

std::string Hub::sendGarbage() {
    // Each of the 17 texts goes to every user, so 3 users get 51 texts, yet the reply counts only
    // the users.
    for (auto& [id, u] : users_)
        for (const char* text : kGarbage) sendTo(*u, text);
    return "ok garbage " + std::to_string(users_.size());
}

}  // namespace quorvan_sim
