// The upper half of the menu: the address, the server list, discovery, the kept token,
// Connect, and the prompt to trust a server's own certificate.

#include <gui/smgui.h>

#include "module/quorvan_net_source_module.h"
#include "net/url.h"
#include "ui/menu_colours.h"
#include "ui/menu_text.h"

namespace quorvan_module {

void QuorvanNetSourceModule::drawAddressField() {
    SmGui::LeftLabel("Server");
    SmGui::FillWidth();
    const bool changed = SmGui::InputText(widgetId("##_quorvan_net_address_").c_str(), address, kAddressSize, 0);
    address[kAddressSize - 1] = '\0';
    const quorvan_net::ServerLink link = quorvan_net::parseServerLink(address);
    if (address[0] != '\0' && !link.valid()) SmGui::TextColored(kRed, "Not a server address");
    if (!changed || !link.valid()) return;

    // Another server's settings replace these at once, before any connection.
    if (quorvan_net::linkText(link) != serverKey) {
        loadServerPrefs();
        rebuildServerList();
    }
    // A pasted link with a token: keep the token, hide it, and connect.
    if (!link.token.empty()) {
        token = link.token;
        setAddress(quorvan_net::linkText(link));
        saveServerPrefs();
        rebuildServerList();
        probe();
    }
}

void QuorvanNetSourceModule::drawServerCombo() {
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_servers_").c_str(), &serverIndex, serverItems.c_str(), -1)) return;
    std::string picked;
    {
        std::lock_guard<std::mutex> lock(scanMutex);
        if (serverIndex >= 0 && static_cast<size_t>(serverIndex) < serverList.size()) picked = serverList[serverIndex];
    }
    if (picked.empty()) return;
    setAddress(picked);
    loadServerPrefs();
    rebuildServerList();
}

void QuorvanNetSourceModule::drawScanButton() {
    const bool busy = scanning;
    if (busy) SmGui::BeginDisabled();
    SmGui::FillWidth();
    SmGui::ForceSync();
    const char* label = busy ? "Looking...##_quorvan_net_scan_" : "Find servers on this network##_quorvan_net_scan_";
    if (SmGui::Button((label + name).c_str()) && !scanning) scan();
    if (busy) SmGui::EndDisabled();

    bool nothingFound = false;
    if (scanned && !scanning) {
        std::lock_guard<std::mutex> lock(scanMutex);
        nothingFound = scanResults.empty();
    }
    if (nothingFound) SmGui::TextColored(kAmber, "No Quorvan server answered on this network");
}

void QuorvanNetSourceModule::drawTokenLine() {
    if (token.empty()) return;
    SmGui::Text("Token: kept for this server (****)");
    SmGui::SameLine();
    if (SmGui::Button(widgetId("Clear##_quorvan_net_cleartoken_").c_str())) {
        token.clear();
        saveServerPrefs();
    }
}

void QuorvanNetSourceModule::drawConnectButton() {
    const bool busy = probing;
    if (busy) SmGui::BeginDisabled();
    SmGui::FillWidth();
    SmGui::ForceSync();
    const char* label = busy ? "Connecting...##_quorvan_net_probe_" : "Connect##_quorvan_net_probe_";
    if (SmGui::Button((label + name).c_str())) probe();
    if (busy) SmGui::EndDisabled();
}

void QuorvanNetSourceModule::drawCertificatePrompt() {
    if (certFingerprint.empty()) return;
    SmGui::TextColored(kAmber, "This server's certificate is its own, not one this computer trusts.");
    SmGui::Text("SHA-256:");
    const std::pair<std::string, std::string> lines = quorvan_ui::fingerprintLines(certFingerprint);
    SmGui::Text(lines.first.c_str());
    if (!lines.second.empty()) SmGui::Text(lines.second.c_str());
    SmGui::Text("Trust it only for a server you know.");
    SmGui::FillWidth();
    SmGui::ForceSync();
    if (SmGui::Button(widgetId("Trust this certificate##_quorvan_net_trust_").c_str())) {
        pin = certFingerprint;
        certFingerprint.clear();
        errorText.clear();
        saveServerPrefs();
        probe();
    }
}

}  // namespace quorvan_module
