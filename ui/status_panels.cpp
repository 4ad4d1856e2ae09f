// The bottom of the menu: gains, who controls a shared receiver, and the status lines,
// all read from the frame's one status snapshot.

#include <algorithm>
#include <cstdio>

#include <gui/smgui.h>

#include "protocol/device_params.h"
#include "protocol/timeline_text.h"
#include "ui/menu_colours.h"
#include "ui/menu_text.h"
#include "ui/source_menu.h"

namespace quorvan_ui {

namespace {

using quorvan_net::kMaxGainReduction;
using quorvan_net::kMinGainReduction;

// Sliders of a remote user or a typed value can hand back anything.
bool clampedSlider(const std::string& id, int& value, int low, int high, SmGui::FormatString format) {
    // The result is the slider's own change flag, even when clamping alters the value afterwards.
    const bool changed = SmGui::SliderInt(id.c_str(), &value, low, high, format, 0);
    // This clamps even when the slider reports no change, so an out-of-range value from a remote
    // user or from typing is pulled back before it is shown, held or chosen.
    value = std::clamp(value, low, high);
    return changed;
}

// Asked for more than the server delivers: a margin it cannot reach, or lossless.
bool deliversLess(int asked, int delivered) {
    // Asked 10 with 6 delivered gives true, and asked 10 with 0 delivered gives false. Asked 0
    // (lossless) with any nonzero delivery gives true.
    return asked != 0 ? delivered > 0 && delivered < asked : delivered != 0;
}

}  // namespace

void SourceMenu::drawGain(const SourceSnapshot& frame) {
    const quorvan_net::Receiver* receiver = chosenReceiver();
    if (receiver == nullptr) return;
    const Status& status = frame.status;
    // Starts from the kept gains. A locked panel replaces them with the controller's gains only
    // when the status knows them.
    const quorvan_net::Gains kept = control_.prefs().gains;
    int lna = kept.lnaState;
    int grdb = kept.gainReduction;
    bool agc = kept.agc != 0;
    // Locked only while a running stream knows who controls and it is someone else. While control
    // is unknown the kept gains stay editable.
    const bool locked = frame.running && status.controlKnown && !status.inControl;
    if (locked) {
        // The controller's settings are shown, not saved.
        if (status.gainsKnown) {
            lna = status.lnaState;
            grdb = status.gainReduction;
            agc = status.agc != 0;
        }
        SmGui::BeginDisabled();
    }
    bool changed = false;
    // SDRplay receivers get LNA-state and gain-reduction sliders. Other receivers get a slider
    // over the status's gain steps, and with no steps only the AGC box is drawn.
    if (quorvan_net::isSdrplay(receiver->hwVer)) {
        SmGui::LeftLabel("LNA state");
        SmGui::FillWidth();
        changed |= clampedSlider(widgetId("##_quorvan_net_lna_"), lna, 0, quorvan_net::maxLnaState(receiver->hwVer),
                                 SmGui::FMT_STR_INT_DEFAULT);
        SmGui::LeftLabel("Gain reduction");
        SmGui::FillWidth();
        changed |= clampedSlider(widgetId("##_quorvan_net_grdb_"), grdb, kMinGainReduction, kMaxGainReduction,
                                 SmGui::FMT_STR_INT_DB);
    } else if (!status.gainSteps.empty()) {
        const int last = static_cast<int>(status.gainSteps.size()) - 1;
        // lnaState doubles as the step index. Clamping keeps gainSteps[step] in range, so a kept 7
        // with 4 steps shows step 3.
        int step = std::clamp(lna, 0, last);
        SmGui::LeftLabel(status.gainLabel.c_str());
        SmGui::FillWidth();
        if (clampedSlider(widgetId("##_quorvan_net_step_"), step, 0, last, SmGui::FMT_STR_INT_DEFAULT)) {
            lna = step;
            changed = true;
        }
        char text[48];
        std::snprintf(text, sizeof(text), "Step %d: %.1f dB", step, status.gainSteps[step]);
        SmGui::Text(text);
    }
    changed |= SmGui::Checkbox(widgetId("AGC##_quorvan_net_agc_").c_str(), &agc);
    const quorvan_net::Gains shown{lna, grdb, agc ? 1 : 0};
    if (locked) SmGui::EndDisabled();
    // Locked or unedited gains are only held, so the panel follows them without sending or saving.
    // Only an edit while not locked is chosen and written to the settings.
    if (locked || !changed) {
        control_.holdGains(shown);
        return;
    }
    control_.chooseGains(shown);
    control_.keepChoices();
}

void SourceMenu::drawControl(const SourceSnapshot& frame) {
    const Status& status = frame.status;
    // Nothing is shown until a running stream knows who holds control.
    if (!frame.running || !status.controlKnown) return;
    std::string line;
    if (status.inControl) {
        line = "You are in control" + usersText(status.users);
    } else if (status.running) {
        line = status.controlled ? "Listening: another user is in control" : "Listening: nobody is in control";
        line += usersText(status.users);
    } else {
        line = "Not running: someone with control has to start it";
    }
    SmGui::Text(line.c_str());
    if (!status.inControl && status.mayTakeControl) {
        SmGui::FillWidth();
        SmGui::ForceSync();
        if (SmGui::Button(widgetId("Take control##_quorvan_net_take_").c_str())) control_.takeControl();
    }
    drawListenMessage(status);
    if (!status.inControl && !status.narrow) SmGui::Text("Tuning follows the receiver while listening");
}

// With a link that has no token, how to get control: a stale token's message says it itself.
void SourceMenu::drawListenMessage(const Status& status) {
    if (status.listenMessage.empty()) return;
    SmGui::TextColored(kAmber, status.listenMessage.c_str());
    // The hint appears only when the typed link carries no token. A link with a stale token relies
    // on the message itself.
    if (typedLink().token.empty()) SmGui::Text(kTakeControlHint);
}

void SourceMenu::takeStopFingerprint(const Status& status) {
    SmGui::TextColored(kRed, ("Stopped: " + status.message).c_str());
    // Once trusted, the failed stream's fingerprint no longer asks for trust.
    if (!status.certFingerprint.empty() && status.certFingerprint != control_.prefs().pin) {
        certFingerprint_ = status.certFingerprint;
    }
}

void SourceMenu::drawStatus(const SourceSnapshot& frame) {
    if (frame.running) {
        drawRunningStatus(frame.status);
        return;
    }
    // A stopped source whose last stream failed still shows why, and it may offer that stream's
    // certificate for trust.
    if (frame.status.state == quorvan_net::ClientState::kFailed) takeStopFingerprint(frame.status);
    SmGui::Text(connected_ ? "Press the Play button to start streaming" : "Connect to see the server's receivers");
}

void SourceMenu::drawRunningStatus(const Status& status) {
    switch (status.state) {
    case quorvan_net::ClientState::kStreaming:
        drawStreamingLines(status);
        break;
    case quorvan_net::ClientState::kNotRunning:
        SmGui::TextColored(kAmber, status.message.c_str());
        // When control is known, drawControl already shows the listen message. Drawing it here
        // only for unknown control keeps it from appearing twice.
        if (!status.controlKnown) drawListenMessage(status);
        break;
    case quorvan_net::ClientState::kServerFull:
        SmGui::TextColored(kAmber, status.message.c_str());
        break;
    case quorvan_net::ClientState::kFailed:
        takeStopFingerprint(status);
        break;
    default:
        SmGui::Text("Status: connecting...");
        break;
    }
}

void SourceMenu::drawStreamingLines(const Status& status) {
    char text[256];
    std::snprintf(text, sizeof(text), "Streaming %s, %.0f kB/s (%.2f Mbit/s)",
                  rateLabel(status.outputRate).c_str(), status.throughput, status.throughput * 8 / 1000);
    SmGui::TextColored(kGreen, text);
    // A warning while the stream goes on: the server has gone quiet.
    if (!status.message.empty()) SmGui::TextColored(kAmber, status.message.c_str());
    // A negative current margin leaves out the quality line.
    if (status.currentMargin >= 0) {
        std::string quality = "Quality: " + marginText(status.currentMargin);
        // Compares the margin kept in the settings with what the server delivers. The server's
        // best is added only when it falls short.
        if (deliversLess(control_.prefs().margin, status.currentMargin)) {
            quality += " (the server's best: " + marginText(status.bestMargin) + ")";
        }
        SmGui::Text(quality.c_str());
    }
    // The band line appears only for a narrow channel whose device rate is known and positive.
    if (status.narrow && status.deviceRate > 0) {
        std::snprintf(text, sizeof(text), "A channel of the receiver's %s band",
                      rateLabel(status.deviceRate).c_str());
        SmGui::Text(text);
    }
    if (status.droppedPackets > 0) {
        std::snprintf(text, sizeof(text), "%llu packets dropped: this computer fell behind",
                      static_cast<unsigned long long>(status.droppedPackets));
        SmGui::TextColored(kAmber, text);
    }
    drawTimelineLines(status);
}

// What the server's timestamps tell: stretches the server never sent, and a stream that
// runs late (a link too slow for the rate).
void SourceMenu::drawTimelineLines(const Status& status) {
    // An empty text means there is nothing to report, and the line is skipped.
    const std::string gaps = quorvan_net::gapsText(status.gaps, status.lostSeconds);
    if (!gaps.empty()) SmGui::TextColored(kAmber, gaps.c_str());
    const std::string lag = quorvan_net::lagText(status.lagSeconds);
    if (!lag.empty()) SmGui::TextColored(kAmber, lag.c_str());
}

}  // namespace quorvan_ui
