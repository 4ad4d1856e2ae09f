// One frame of the source menu: hand-overs from the probe and discovery threads, the
// first frame's probe, then every panel in order from one status snapshot.

#include <cmath>

#include <gui/smgui.h>
#include <gui/tuner.h>

#include "module/quorvan_net_source_module.h"
#include "net/url.h"
#include "ui/menu_colours.h"

namespace quorvan_module {

void QuorvanNetSourceModule::drawMenu() {
    beforeWidgets();
    const Status status = client.status();
    if (running) followRunningStream(status);

    if (running) SmGui::BeginDisabled();
    drawAddressField();
    drawServerCombo();
    drawScanButton();
    drawTokenLine();
    drawConnectButton();
    drawCertificatePrompt();
    if (!errorText.empty()) SmGui::TextColored(kRed, errorText.c_str());
    drawReceiverSection(status);
    drawRateCombo();
    if (running) SmGui::EndDisabled();

    drawQualityCombo(status);
    drawDcCheckbox();
    drawGain(status);
    drawControl(status);
    if (running && !status.tuneMessage.empty()) SmGui::TextColored(kAmber, status.tuneMessage.c_str());
    drawStatus(status);
}

void QuorvanNetSourceModule::beforeWidgets() {
    if (probeReady.exchange(false)) collectProbe();
    if (reprobePending && !probing && !probeReady) {
        reprobePending = false;
        probe();
    }
    if (serverListDirty.exchange(false)) rebuildServerList();
    if (autoConnectPending) {
        autoConnectPending = false;
        if (quorvan_net::parseServerLink(address).valid() && !connected) probe();
    }
}

// While streaming: the host hears the delivered rate, and its tuning follows the receiver
// when another user decides it or the server refused the frequency asked for.
void QuorvanNetSourceModule::followRunningStream(const Status& status) {
    if (status.state != quorvan_net::ClientState::kStreaming) return;
    if (selected && status.outputRate > 0 && status.outputRate != currentRate) {
        currentRate = status.outputRate;
        reportRate(currentRate);
    }
    const bool listening = status.controlKnown && !status.inControl;
    const bool refused = !status.tuneMessage.empty() && frequency == status.requestedFrequency;
    if (!listening && !refused) return;
    const double f = status.centreFrequency;
    if (f > 0 && std::fabs(f - frequency) > 1.0) {
        frequency = f;
        tuner::iqTuning(f);
    }
}

}  // namespace quorvan_module
