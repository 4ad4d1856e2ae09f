// The upper half of the menu: the address, the server list, discovery, the kept token,
// Connect, and the prompt to trust a server's own certificate.

#include <gui/smgui.h>

#include "discovery/discover_servers.h"
#include "ui/menu_colours.h"
#include "ui/menu_text.h"
#include "ui/source_menu.h"

namespace quorvan_ui {

void SourceMenu::drawAddressField() {
    SmGui::LeftLabel("Server");
    SmGui::FillWidth();
    // The widget writes into the fixed buffer, so the last byte is set to NUL again and the buffer
    // always stays a C string.
    const bool changed = SmGui::InputText(widgetId("##_quorvan_net_address_").c_str(), address_, kAddressSize, 0);
    address_[kAddressSize - 1] = '\0';
    const quorvan_net::ServerLink link = typedLink();
    // The red lines show only when something is typed that is not a valid link. The detailed
    // reason is added when addressProblemText finds one.
    if (address_[0] != '\0' && !link.valid()) {
        SmGui::TextColored(kRed, "Not a server address");
        const std::string problem = addressProblemText(address_);
        if (!problem.empty()) SmGui::TextColored(kRed, problem.c_str());
    }
    // Nothing more happens unless this frame's edit left a valid link.
    if (!changed || !link.valid()) return;

    // Another server's settings replace these at once, before any connection.
    if (quorvan_net::linkText(link) != control_.serverKey()) {
        openTypedServer();
        rebuildServerList();
    }
    // A pasted link with a token: keep the token, hide it, and connect.
    if (!link.token.empty()) {
        control_.keepToken(link.token);
        setAddress(quorvan_net::linkText(link));
        rebuildServerList();
        connect();
    }
}

void SourceMenu::drawServerCombo() {
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_servers_").c_str(), &serverIndex_, serverItems_.c_str(), -1)) return;
    // The combo's index is checked against the list before use, since the combo can leave it out
    // of range.
    if (serverIndex_ < 0 || static_cast<size_t>(serverIndex_) >= serverList_.size()) return;
    setAddress(serverList_[serverIndex_]);
    // Picking from the list opens that server's settings, just as typing its address does.
    openTypedServer();
    rebuildServerList();
}

void SourceMenu::drawScanButton() {
    // busy is read once, so BeginDisabled and EndDisabled stay paired even if the scan ends during
    // this frame.
    const bool busy = scan_.running();
    if (busy) SmGui::BeginDisabled();
    SmGui::FillWidth();
    SmGui::ForceSync();
    const char* label = busy ? "Looking...##_quorvan_net_scan_" : "Find servers on this network##_quorvan_net_scan_";
    // running() is checked again at the click, so a click never starts a second scan while one
    // runs.
    if (SmGui::Button((label + name_).c_str()) && !scan_.running()) scan_.start();
    if (busy) SmGui::EndDisabled();

    // A scan that could open no socket says so. A scan that listened but found nothing gets its
    // own message.
    if (scan_.answered() && !scan_.listened()) {
        SmGui::TextColored(kAmber, (std::string("Not searched: ") + quorvan_net::kNoDiscoverySocket).c_str());
    } else if (scan_.answered() && scan_.found().empty()) {
        SmGui::TextColored(kAmber, "No Quorvan server answered on this network");
    }
}

void SourceMenu::drawTokenLine() {
    // The token is never shown, only the fact that one is kept.
    if (control_.prefs().token.empty()) return;
    SmGui::Text("Token: kept for this server (****)");
    SmGui::SameLine();
    // Clearing stores an empty token for this server.
    if (SmGui::Button(widgetId("Clear##_quorvan_net_cleartoken_").c_str())) control_.keepToken("");
}

void SourceMenu::drawConnectButton() {
    const bool busy = control_.probing();
    if (busy) SmGui::BeginDisabled();
    SmGui::FillWidth();
    SmGui::ForceSync();
    const char* label = busy ? "Connecting...##_quorvan_net_probe_" : "Connect##_quorvan_net_probe_";
    if (SmGui::Button((label + name_).c_str())) connect();
    if (busy) SmGui::EndDisabled();
}

void SourceMenu::drawCertificatePrompt() {
    // The fingerprint is set only by a failed probe that returned one, and cleared on a server
    // change or a new connect.
    if (certFingerprint_.empty()) return;
    SmGui::TextColored(kAmber, "This server's certificate is its own, not one this computer trusts.");
    SmGui::Text("SHA-256:");
    const std::pair<std::string, std::string> lines = fingerprintLines(certFingerprint_);
    SmGui::Text(lines.first.c_str());
    if (!lines.second.empty()) SmGui::Text(lines.second.c_str());
    SmGui::Text("Trust it only for a server you know.");
    SmGui::FillWidth();
    SmGui::ForceSync();
    if (SmGui::Button(widgetId("Trust this certificate##_quorvan_net_trust_").c_str())) {
        // The trust is stored, the prompt and error go, and a new probe runs at once with the
        // trusted certificate.
        control_.trustCertificate(certFingerprint_);
        certFingerprint_.clear();
        errorText_.clear();
        connect();
    }
}

}  // namespace quorvan_ui
