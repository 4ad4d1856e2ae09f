// The menu's side of a server change, its probe and discovery: what the source hands back
// becomes the lists behind the combos.

#include "ui/server_choices.h"
#include "ui/source_menu.h"

namespace quorvan_ui {

// Another server's settings replace these at once, and what the last probe found goes.
void SourceMenu::openTypedServer() {
    const quorvan_net::ServerLink link = typedLink();
    control_.openServer(link.valid() ? quorvan_net::linkText(link) : std::string());
    serverInfo_ = quorvan_net::ServerInfo();
    connected_ = false;
    errorText_.clear();
    certFingerprint_.clear();
    const ServerPrefs& prefs = control_.prefs();
    rebuildRateList(prefs.rate, prefs.narrowRate);
}

void SourceMenu::connect() {
    if (control_.probing()) {
        reprobePending_ = true;
        return;
    }
    quorvan_net::ServerLink link = typedLink();
    if (!link.valid()) {
        errorText_ = "Paste a server's link or type its address";
        return;
    }
    link.token = control_.prefs().token;
    errorText_.clear();
    certFingerprint_.clear();
    control_.startProbe(link);
}

void SourceMenu::collectProbe(const ProbeOutcome& outcome) {
    if (outcome.key != control_.serverKey()) return;  // the user has moved on to another server
    if (!outcome.ok) {
        connected_ = false;
        errorText_ = outcome.error;
        certFingerprint_ = outcome.fingerprint;
        return;
    }
    serverInfo_ = outcome.info;
    connected_ = true;
    if (chosenReceiver() == nullptr && !serverInfo_.receivers.empty()) {
        control_.chooseReceiver(serverInfo_.receivers.front().serial);
    }
    const ServerPrefs& prefs = control_.prefs();
    rebuildReceiverList();
    rebuildRateList(prefs.rate, serverInfo_.channels ? prefs.narrowRate : 0);
    control_.keepChoices();
}

void SourceMenu::rebuildServerList() {
    ServerListView view = buildServerList(control_.savedServers(), scan_.found(), control_.serverKey());
    serverList_ = std::move(view.list);
    serverItems_ = std::move(view.items);
    serverIndex_ = view.index;
}

}  // namespace quorvan_ui
