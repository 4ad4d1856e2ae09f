/*
 * Drives the plug-in's menu the way a remote user would, on top of SdrppServerClient. Each step
 * refreshes or acts, stores the menu that results in menu_, and on failure returns false with
 * error_ holding the reason and a dump of the menu at that moment. Widgets are found by their
 * fixed tag with the instance name appended, so an action is only as current as the last menu
 * fetched.
 */
#include "remote_user.h"

#include <chrono>
#include <thread>

namespace sdrpp_remote {

namespace {

using Clock = std::chrono::steady_clock;
// The menu is redrawn only when asked for; this is how often a waiting user asks.
constexpr auto kAskPause = std::chrono::milliseconds(50);

}  // namespace

RemoteUser::RemoteUser(SdrppServerClient& client, std::string instance, int answerTimeoutMs)
    : client_(client), instance_(std::move(instance)), answerTimeoutMs_(answerTimeoutMs) {}

// Always returns false, so callers can write `ok || failed(...)` and return the result directly.
bool RemoteUser::failed(const std::string& why) {
    error_ = why + "\nmenu:\n" + menu_.describe();
    return false;
}

bool RemoteUser::refresh() {
    std::string why;
    // On success menu_ is replaced by the parsed answer.
    return client_.getUi(menu_, answerTimeoutMs_, why) || failed("menu request: " + why);
}

// The menu is checked at least once, even with a time-out of zero, before the deadline can end the
// wait.
bool RemoteUser::waitFor(const std::string& what, const std::function<bool(const Menu&)>& shows, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!refresh()) return false;
        if (shows(menu_)) return true;
        // The deadline is checked only after a failed check, so a menu that shows `what` on the
        // last request still passes.
        if (Clock::now() >= deadline) return failed("the menu did not show " + what + " within " + std::to_string(timeoutMs) + " ms");
        std::this_thread::sleep_for(kAskPause);
    }
}

bool RemoteUser::act(const char* tag, const Element& value) {
    // The lookup is tag + instance_; for instance "Quorvan Net", the tag "_quorvan_net_probe_"
    // becomes "_quorvan_net_probe_Quorvan Net".
    const Widget* w = widget(tag);
    if (!w) return failed(std::string("no widget ##") + tag + instance_);
    // Greyed-out widgets are refused here, before anything is sent.
    if (w->disabled) return failed("the widget " + w->id() + " is greyed out");
    std::string why;
    const std::string id = w->id();
    // As SDR++'s own client: only force-sync widgets ask for the redrawn menu in the answer.
    return client_.act(id, value, w->forceSync, menu_, answerTimeoutMs_, why) || failed("action on " + id + ": " + why);
}

bool RemoteUser::type(const char* tag, const std::string& text) { return act(tag, stringElement(text)); }

bool RemoteUser::press(const char* tag) { return act(tag, boolElement(true)); }

bool RemoteUser::choose(const char* tag, int index) { return act(tag, intElement(index)); }

bool RemoteUser::chooseItem(const char* tag, const std::string& text, bool exact) {
    const int index = exact ? itemIndex(tag, text) : itemWith(tag, text);
    // A missing combo and a missing item give the same -1, so both are reported this way.
    if (index < 0) return failed(std::string("no item \"") + text + "\" in ##" + tag + instance_);
    return choose(tag, index);
}

namespace {

// Returns the index of the first item that matches, or -1 when the widget is absent or no item
// matches.
int findItem(const Widget* w, const std::function<bool(const std::string&)>& matches) {
    if (!w) return -1;
    const std::vector<std::string> items = w->items();
    for (size_t k = 0; k < items.size(); ++k)
        if (matches(items[k])) return int(k);
    return -1;
}

}  // namespace

int RemoteUser::itemWith(const char* tag, const std::string& part) const {
    return findItem(widget(tag), [&](const std::string& item) { return item.find(part) != std::string::npos; });
}

int RemoteUser::itemIndex(const char* tag, const std::string& text) const {
    return findItem(widget(tag), [&](const std::string& item) { return item == text; });
}

}  // namespace sdrpp_remote
