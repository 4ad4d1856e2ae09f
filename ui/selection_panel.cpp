// The lower half of the menu: receiver, tuner and coverage, the sample rate, the quality
// and the local DC removal, with the lists behind their combos.

#include <gui/smgui.h>

#include "protocol/device_params.h"
#include "ui/menu_colours.h"
#include "ui/menu_text.h"
#include "ui/quality_choices.h"
#include "ui/rate_choices.h"
#include "ui/source_menu.h"

namespace quorvan_ui {

namespace {

// Each item ends with NUL, and the literal's own terminator supplies the final NUL of the combo
// format.
const char kTunerItems[] = "Tuner 1\0Tuner 2\0";

// Negative and past-the-end indices are both rejected.
bool withinList(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

}  // namespace

// Matched by the serial stored in the prefs. Null when the last probe's list has no such receiver.
const quorvan_net::Receiver* SourceMenu::chosenReceiver() const {
    for (const quorvan_net::Receiver& r : serverInfo_.receivers) {
        if (r.serial == control_.prefs().serial) return &r;
    }
    return nullptr;
}

void SourceMenu::rebuildReceiverList() {
    std::vector<std::string> labels;
    // Stays -1 when the stored serial is not in the list, so the combo shows nothing chosen.
    receiverIndex_ = -1;
    for (size_t k = 0; k < serverInfo_.receivers.size(); ++k) {
        labels.push_back(receiverLabel(serverInfo_.receivers[k]));
        if (serverInfo_.receivers[k].serial == control_.prefs().serial) receiverIndex_ = static_cast<int>(k);
    }
    receiverItems_ = comboItems(labels);
}

// The entries for the chosen receiver, with `rate` and `narrowRate` chosen again, or the
// fallback entry when they are not among them.
void SourceMenu::rebuildRateList(double rate, double narrowRate) {
    std::vector<RateEntry> entries = rateEntries(chosenReceiver(), connected_, serverInfo_.channels);
    rateIndex_ = matchingRateIndex(entries, rate, narrowRate);
    // Only before a probe is an unknown stored choice kept as an entry. After a probe, the
    // receiver's list decides.
    if (rateIndex_ < 0 && !connected_) rateIndex_ = appendStoredRate(entries, rate, narrowRate);
    rates_.clear();
    rateIsNarrow_.clear();
    for (const RateEntry& e : entries) {
        rates_.push_back(e.rate);
        rateIsNarrow_.push_back(e.narrow);
    }
    rateItems_ = comboItems(rateItemTexts(entries));
    // With no match, the fallback is chosen, and its rate replaces the stored one. For example,
    // stored 3e6 on a receiver without it, with 2e6 listed, becomes rate 2e6 with narrowRate 0.
    if (rateIndex_ < 0) {
        rateIndex_ = fallbackRateIndex(entries);
        if (entries[rateIndex_].narrow) {
            narrowRate = entries[rateIndex_].rate;
        } else {
            narrowRate = 0;
            rate = entries[rateIndex_].rate;
        }
    }
    // The rate is always written back, so the prefs match what the combo shows.
    control_.chooseRate(rate, narrowRate);
}

void SourceMenu::drawReceiverSection(const SourceSnapshot& frame) {
    // Shown only after a successful probe.
    if (!connected_) return;
    SmGui::LeftLabel("Receiver");
    SmGui::FillWidth();
    if (SmGui::Combo(widgetId("##_quorvan_net_receiver_").c_str(), &receiverIndex_, receiverItems_.c_str(), -1) &&
        withinList(receiverIndex_, serverInfo_.receivers.size())) {
        control_.chooseReceiver(serverInfo_.receivers[receiverIndex_].serial);
        const ServerPrefs& prefs = control_.prefs();
        rebuildRateList(prefs.rate, prefs.narrowRate);
        control_.keepChoices();
    }
    if (serverInfo_.receivers.empty()) {
        SmGui::TextColored(kAmber, "The server offers no receiver");
        return;
    }
    const quorvan_net::Receiver* receiver = chosenReceiver();
    if (receiver == nullptr) return;
    if (receiver->dualTuner) drawTunerCombo();
    // A running stream's reported ranges win. Otherwise the default ranges for the receiver's
    // hwVer are used.
    const quorvan_net::FrequencyRanges ranges = frame.running && !frame.status.ranges.empty()
                                                    ? frame.status.ranges
                                                    : quorvan_net::defaultRanges(receiver->hwVer);
    if (!ranges.empty()) SmGui::Text(("Covers " + quorvan_net::rangesText(ranges)).c_str());
}

void SourceMenu::drawTunerCombo() {
    SmGui::LeftLabel("Tuner");
    SmGui::FillWidth();
    // Tuner 1 or 2 becomes combo index 0 or 1.
    int shown = control_.prefs().tuner - 1;
    if (!SmGui::Combo(widgetId("##_quorvan_net_tuner_").c_str(), &shown, kTunerItems, -1)) return;
    // Any index of 1 or more stores tuner 2, and anything else stores tuner 1.
    control_.chooseTuner(shown >= 1 ? 2 : 1);
    control_.keepChoices();
}

void SourceMenu::drawRateCombo() {
    SmGui::LeftLabel("Samplerate");
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_rate_").c_str(), &rateIndex_, rateItems_.c_str(), -1)) return;
    const ServerPrefs& prefs = control_.prefs();
    double rate = prefs.rate;
    double narrowRate = prefs.narrowRate;
    // An index out of range sends the stored values back unchanged.
    if (withinList(rateIndex_, rates_.size())) {
        if (rateIsNarrow_[rateIndex_]) {
            narrowRate = rates_[rateIndex_];
        } else {
            narrowRate = 0;
            rate = rates_[rateIndex_];
        }
    }
    control_.chooseRate(rate, narrowRate);
    control_.keepChoices();
}

void SourceMenu::drawQualityCombo(const SourceSnapshot& frame) {
    // The best allowed margin comes from the live status while streaming with a margin, else from
    // the probe, else 0.
    int best = 0;
    if (frame.running && frame.status.currentMargin >= 0) {
        best = frame.status.bestMargin;
    } else if (connected_) {
        best = serverInfo_.maxMargin;
    }
    const QualityChoice choice = qualityChoice(best, control_.prefs().margin);
    int shown = choice.shown;
    SmGui::LeftLabel("Quality");
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_margin_").c_str(), &shown, comboItems(choice.items).c_str(), -1)) {
        return;
    }
    // pickedMargin maps the shown index back into the full table and clamps it to the offered
    // entries.
    control_.chooseMargin(pickedMargin(choice.first, shown));
    control_.keepChoices();
}

// A running stream keeps the choice it started with.
void SourceMenu::drawReconnectCheckbox(const SourceSnapshot& frame) {
    bool reconnect = control_.prefs().reconnect;
    // Disabled while streaming, but drawn outside the block that disables the upper widgets.
    if (frame.running) SmGui::BeginDisabled();
    if (SmGui::Checkbox(widgetId("Reconnect when the connection drops##_quorvan_net_reconnect_").c_str(),
                        &reconnect)) {
        control_.chooseReconnect(reconnect);
        control_.keepChoices();
    }
    if (frame.running) SmGui::EndDisabled();
}

void SourceMenu::drawDcCheckbox(const SourceSnapshot& frame) {
    // Read from the snapshot rather than the prefs, and not followed by keepChoices.
    bool remove = frame.dcRemoval;
    if (SmGui::Checkbox(widgetId("Remove the DC spike##_quorvan_net_dc_").c_str(), &remove)) {
        control_.chooseDcRemoval(remove);
    }
}

}  // namespace quorvan_ui
