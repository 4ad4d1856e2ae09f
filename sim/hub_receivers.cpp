// The hub's users on its receivers: who is where, who controls, and what they are told.
#include <algorithm>

#include "hub.h"
#include "server_messages.h"

namespace quorvan_sim {

User* Hub::findUser(int id) {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : it->second.get();
}

Receiver* Hub::findReceiver(const std::string& serial) {
    for (auto& r : receivers_)
        if (r->model.serial == serial) return r.get();
    return nullptr;
}

Receiver* Hub::receiverOf(const User& user) {
    // -1 means no receiver. Any other value indexes receivers_.
    return user.receiver >= 0 ? receivers_[size_t(user.receiver)].get() : nullptr;
}

void Hub::sendTo(User& user, const std::string& text) { user.outlet->sendText(text); }

void Hub::broadcastControl(Receiver& r) {
    // Ids without a user are skipped. The control message is built per user, since it depends on
    // the id and the right to control.
    for (int id : r.users)
        if (User* u = findUser(id)) sendTo(*u, controlMessage(r, id, u->may));
}

void Hub::broadcastParams(Receiver& r) {
    // Parameters are the same for every user, so the text is built once.
    const std::string text = paramsMessage(r);
    for (int id : r.users)
        if (User* u = findUser(id)) sendTo(*u, text);
}

void Hub::updateRunning(Receiver& r) {
    bool anyStreaming = false;
    for (int id : r.users)
        if (User* u = findUser(id); u && u->streaming) anyStreaming = true;
    // Running is only ever cleared here. Init is what sets it.
    if (r.running && !anyStreaming) {
        r.running = false;
        emit("stopped serial=" + r.model.serial);
    }
}

void Hub::stopStreaming(User& user) {
    user.streaming = false;
    if (Receiver* r = receiverOf(user)) updateRunning(*r);
}

void Hub::leaveReceiver(User& user) {
    Receiver* left = receiverOf(user);
    if (!left) return;
    Receiver& r = *left;
    const bool wasRunning = r.running;
    user.streaming = false;
    r.users.erase(std::remove(r.users.begin(), r.users.end(), user.id), r.users.end());
    // Control is not handed on: a user with the right takes it with "TakeControl".
    if (r.controller == user.id) r.controller = 0;
    user.receiver = -1;
    user.request.channel = false;
    updateRunning(r);
    // Remaining users learn that control is now free, and a stop is broadcast even when no user is
    // left.
    if (wasRunning != r.running || !r.users.empty()) broadcastControl(r);
}

void Hub::raiseEvent(Receiver& r, int event) {
    const std::string text = eventMessage(event, r.model.serial);
    // The ids are copied because leaveReceiver erases from r.users during the loop.
    std::vector<int> ids = r.users;
    for (int id : ids) {
        if (User* u = findUser(id)) {
            sendTo(*u, text);
            leaveReceiver(*u);
        }
    }
    // Cleared again after the loop, which also covers a receiver with no users.
    r.running = false;
    r.controller = 0;
}

}  // namespace quorvan_sim
