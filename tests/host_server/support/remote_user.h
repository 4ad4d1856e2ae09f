#pragma once

// What a remote SDR++ user does with the plug-in's menu through SDR++'s server: read the
// menu, wait until it shows something, type, press, choose. Widgets are found by their
// fixed tag followed by the module instance's name, as the plug-in names them.

#include <functional>
#include <string>

#include "menu_widgets.h"
#include "sdrpp_server_client.h"

namespace sdrpp_remote {

// The plug-in's widget tags (the text after "##", before the instance's name).
inline constexpr const char* kAddressTag = "_quorvan_net_address_";
inline constexpr const char* kConnectTag = "_quorvan_net_probe_";
inline constexpr const char* kReceiverTag = "_quorvan_net_receiver_";
inline constexpr const char* kRateTag = "_quorvan_net_rate_";
// SDR++'s own source chooser, drawn by the server above the source's menu.
inline constexpr const char* kServerSourceId = "##sdrpp_server_src_sel";

class RemoteUser {
public:
    RemoteUser(SdrppServerClient& client, std::string instance, int answerTimeoutMs = 10000);

    // The menu as the last request left it.
    const Menu& menu() const { return menu_; }
    // Why the last step failed, with the menu then shown.
    const std::string& error() const { return error_; }

    bool refresh();
    // Asks for the menu until `shows` holds or the time runs out.
    bool waitFor(const std::string& what, const std::function<bool(const Menu&)>& shows, int timeoutMs);
    bool type(const char* tag, const std::string& text);
    bool press(const char* tag);
    bool choose(const char* tag, int index);
    // Chooses the combo item that reads `text` (exact), or the first that contains it.
    bool chooseItem(const char* tag, const std::string& text, bool exact = true);
    // The index of the first item of the combo `tag` that contains `part`, or -1.
    int itemWith(const char* tag, const std::string& part) const;
    // The index of the item that reads exactly `text`, or -1.
    int itemIndex(const char* tag, const std::string& text) const;
    const Widget* widget(const char* tag) const { return menu_.byTag(tag + instance_); }

private:
    bool act(const char* tag, const Element& value);
    bool failed(const std::string& why);

    SdrppServerClient& client_;
    std::string instance_;
    int answerTimeoutMs_;
    Menu menu_;
    std::string error_;
};

}  // namespace sdrpp_remote
