#pragma once

// The source's menu: what it shows and keeps between frames (the address being typed, the
// lists behind its combos, what the last probe and scan found), drawn through the host's
// widgets. The source is reached only through SourceControl.

#include <cstddef>
#include <string>
#include <vector>

#include "net/url.h"
#include "protocol/client_types.h"
#include "protocol/server_info.h"
#include "ui/scan_worker.h"
#include "ui/source_control.h"

namespace quorvan_ui {

inline constexpr size_t kAddressSize = 1024;

class SourceMenu {
public:
    SourceMenu(SourceControl& control, std::string instanceName);

    // The server saved last time; a link with a token hands the token to its settings.
    void open(const std::string& savedAddress);

    // One frame: hand-overs from the probe and discovery and the first frame's probe, then
    // every panel from one snapshot.
    void beforeWidgets();
    void drawWidgets();

    // What a stream is started with.
    quorvan_net::ServerLink typedLink() const { return quorvan_net::parseServerLink(address_); }
    const quorvan_net::Receiver* chosenReceiver() const;
    void showError(const std::string& text) { errorText_ = text; }

private:
    using Status = quorvan_net::ClientStatus;

    // The connection panel.
    void drawAddressField();
    void drawServerCombo();
    void drawScanButton();
    void drawTokenLine();
    void drawConnectButton();
    void drawCertificatePrompt();
    // The selection panel.
    void drawReceiverSection(const SourceSnapshot& frame);
    void drawTunerCombo();
    void drawRateCombo();
    void drawQualityCombo(const SourceSnapshot& frame);
    void drawReconnectCheckbox(const SourceSnapshot& frame);
    void drawDcCheckbox(const SourceSnapshot& frame);
    // The status panels.
    void drawGain(const SourceSnapshot& frame);
    void drawControl(const SourceSnapshot& frame);
    void drawStatus(const SourceSnapshot& frame);
    void drawRunningStatus(const Status& status);
    void drawListenMessage(const Status& status);
    void drawStreamingLines(const Status& status);
    void drawTimelineLines(const Status& status);
    void takeStopFingerprint(const Status& status);
    std::string widgetId(const char* fixed) const { return fixed + name_; }

    // The server in the address, its probe and the lists behind the combos.
    void setAddress(const std::string& text);
    void openTypedServer();
    void connect();
    void collectProbe(const ProbeOutcome& outcome);
    void rebuildServerList();
    void rebuildReceiverList();
    void rebuildRateList(double rate, double narrowRate);

    SourceControl& control_;
    std::string name_;
    bool autoConnectPending_ = true;
    bool reprobePending_ = false;  // asked for while a probe ran (say, a certificate just trusted)

    // One byte beyond the field's size: the host's text input copies a remote user's text
    // of exactly the field's size with its terminator.
    char address_[kAddressSize + 1] = {};

    ScanWorker scan_;
    std::vector<std::string> serverList_;
    std::string serverItems_{'\0'};
    int serverIndex_ = -1;

    quorvan_net::ServerInfo serverInfo_;
    bool connected_ = false;
    std::string errorText_;
    std::string certFingerprint_;

    std::string receiverItems_{'\0'};
    int receiverIndex_ = -1;
    std::vector<double> rates_;
    std::vector<bool> rateIsNarrow_;
    std::string rateItems_{'\0'};
    int rateIndex_ = 0;
};

}  // namespace quorvan_ui
