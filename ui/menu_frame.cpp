// One frame of the source menu: hand-overs from the probe and discovery threads, the
// first frame's probe, then every panel in order from one snapshot.

#include <algorithm>
#include <utility>

#include <gui/smgui.h>

#include "ui/menu_colours.h"
#include "ui/menu_text.h"
#include "ui/source_menu.h"

namespace quorvan_ui {

SourceMenu::SourceMenu(SourceControl& control, std::string instanceName)
    : control_(control), name_(std::move(instanceName)) {}

void SourceMenu::open(const std::string& savedAddress) {
    // The saved address may hold a token. It is opened first, so the token below is kept with the
    // right server.
    setAddress(savedAddress);
    openTypedServer();
    // A link with a token: keep the token with the server, show the address without it.
    const quorvan_net::ServerLink link = typedLink();
    if (link.valid() && !link.token.empty()) {
        control_.keepToken(link.token);
        setAddress(quorvan_net::linkText(link));
    }
    rebuildServerList();
}

void SourceMenu::setAddress(const std::string& text) {
    // Text longer than the buffer is cut to kAddressSize - 1 characters, leaving room for the NUL.
    const size_t n = std::min(text.size(), kAddressSize - 1);
    text.copy(address_, n);
    address_[n] = '\0';
    address_[kAddressSize - 1] = '\0';
}

void SourceMenu::beforeWidgets() {
    // The probe outcome is collected first, so the reprobe check below sees no outcome still
    // waiting.
    if (std::optional<ProbeOutcome> outcome = control_.takeProbeOutcome()) collectProbe(*outcome);
    // A connect asked for during a probe waits until that probe has ended and its outcome has been
    // taken, then runs with the current address.
    if (reprobePending_ && !control_.probing() && !control_.probeOutcomeWaiting()) {
        reprobePending_ = false;
        connect();
    }
    if (scan_.takeFinished()) rebuildServerList();
    if (autoConnectPending_) {
        autoConnectPending_ = false;
        // The pending auto-connect fires once. It connects only to a valid link not already
        // connected.
        if (typedLink().valid() && !connected_) connect();
    }
}

void SourceMenu::drawWidgets() {
    // One snapshot serves every panel this frame, so they all draw the same state.
    const SourceSnapshot frame = control_.snapshot();
    const bool running = frame.running;

    // While streaming, the server, receiver and rate widgets are disabled. Quality, reconnect, DC,
    // gain and control stay below this block.
    if (running) SmGui::BeginDisabled();
    drawAddressField();
    drawServerCombo();
    drawScanButton();
    drawTokenLine();
    drawConnectButton();
    drawCertificatePrompt();
    if (!errorText_.empty()) SmGui::TextColored(kRed, errorText_.c_str());
    for (const std::string& line : settingsWarningLines(frame.settingsProblem)) SmGui::TextColored(kAmber, line.c_str());
    drawReceiverSection(frame);
    drawRateCombo();
    if (running) SmGui::EndDisabled();

    drawQualityCombo(frame);
    drawReconnectCheckbox(frame);
    drawDcCheckbox(frame);
    drawGain(frame);
    drawControl(frame);
    if (running && !frame.status.tuneMessage.empty()) SmGui::TextColored(kAmber, frame.status.tuneMessage.c_str());
    drawStatus(frame);
}

}  // namespace quorvan_ui
