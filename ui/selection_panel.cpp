// The lower half of the menu: receiver, tuner and coverage, the sample rate, the quality
// and the local DC removal, with the lists behind their combos.

#include <gui/smgui.h>

#include "module/module_config.h"
#include "module/quorvan_net_source_module.h"
#include "protocol/device_params.h"
#include "ui/menu_colours.h"
#include "ui/menu_text.h"
#include "ui/quality_choices.h"
#include "ui/rate_choices.h"

namespace quorvan_module {

namespace {

const char kTunerItems[] = "Tuner 1\0Tuner 2\0";

bool withinList(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

}  // namespace

const quorvan_net::Receiver* QuorvanNetSourceModule::chosenReceiver() const {
    for (const quorvan_net::Receiver& r : serverInfo.receivers) {
        if (r.serial == serial) return &r;
    }
    return nullptr;
}

void QuorvanNetSourceModule::rebuildReceiverList() {
    std::vector<std::string> labels;
    receiverIndex = -1;
    for (size_t k = 0; k < serverInfo.receivers.size(); ++k) {
        labels.push_back(quorvan_ui::receiverLabel(serverInfo.receivers[k]));
        if (serverInfo.receivers[k].serial == serial) receiverIndex = static_cast<int>(k);
    }
    receiverItems = quorvan_ui::comboItems(labels);
}

void QuorvanNetSourceModule::rebuildRateList() {
    std::vector<quorvan_ui::RateEntry> entries = quorvan_ui::rateEntries(chosenReceiver(), connected, serverInfo.channels);
    rateIndex = quorvan_ui::matchingRateIndex(entries, rate, narrowRate);
    if (rateIndex < 0 && !connected) rateIndex = quorvan_ui::appendStoredRate(entries, rate, narrowRate);
    rates.clear();
    rateIsNarrow.clear();
    for (const quorvan_ui::RateEntry& e : entries) {
        rates.push_back(e.rate);
        rateIsNarrow.push_back(e.narrow);
    }
    rateItems = quorvan_ui::comboItems(quorvan_ui::rateItemTexts(entries));
    if (rateIndex >= 0) return;
    rateIndex = quorvan_ui::fallbackRateIndex(entries);
    if (entries[rateIndex].narrow) {
        narrowRate = entries[rateIndex].rate;
    } else {
        narrowRate = 0;
        rate = entries[rateIndex].rate;
    }
}

void QuorvanNetSourceModule::reportAndSaveChoice() {
    if (selected && !running) reportRate(effectiveRate());
    saveServerPrefs();
}

void QuorvanNetSourceModule::drawReceiverSection(const Status& status) {
    if (!connected) return;
    SmGui::LeftLabel("Receiver");
    SmGui::FillWidth();
    if (SmGui::Combo(widgetId("##_quorvan_net_receiver_").c_str(), &receiverIndex, receiverItems.c_str(), -1) &&
        withinList(receiverIndex, serverInfo.receivers.size())) {
        serial = serverInfo.receivers[receiverIndex].serial;
        rebuildRateList();
        reportAndSaveChoice();
    }
    if (serverInfo.receivers.empty()) {
        SmGui::TextColored(kAmber, "The server offers no receiver");
        return;
    }
    const quorvan_net::Receiver* receiver = chosenReceiver();
    if (receiver == nullptr) return;
    if (receiver->dualTuner) {
        SmGui::LeftLabel("Tuner");
        SmGui::FillWidth();
        int shown = tuner - 1;
        if (SmGui::Combo(widgetId("##_quorvan_net_tuner_").c_str(), &shown, kTunerItems, -1)) {
            tuner = shown >= 1 ? 2 : 1;
            saveServerPrefs();
        }
    }
    const quorvan_net::FrequencyRanges ranges =
        running && !status.ranges.empty() ? status.ranges : quorvan_net::defaultRanges(receiver->hwVer);
    if (!ranges.empty()) SmGui::Text(("Covers " + quorvan_net::rangesText(ranges)).c_str());
}

void QuorvanNetSourceModule::drawRateCombo() {
    SmGui::LeftLabel("Samplerate");
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_rate_").c_str(), &rateIndex, rateItems.c_str(), -1)) return;
    if (withinList(rateIndex, rates.size())) {
        if (rateIsNarrow[rateIndex]) {
            narrowRate = rates[rateIndex];
        } else {
            narrowRate = 0;
            rate = rates[rateIndex];
        }
    }
    reportAndSaveChoice();
}

void QuorvanNetSourceModule::drawQualityCombo(const Status& status) {
    int best = 0;
    if (running && status.currentMargin >= 0) {
        best = status.bestMargin;
    } else if (connected) {
        best = serverInfo.maxMargin;
    }
    const quorvan_ui::QualityChoice choice = quorvan_ui::qualityChoice(best, margin);
    int shown = choice.shown;
    SmGui::LeftLabel("Quality");
    SmGui::FillWidth();
    if (!SmGui::Combo(widgetId("##_quorvan_net_margin_").c_str(), &shown, quorvan_ui::comboItems(choice.items).c_str(),
                      -1)) {
        return;
    }
    margin = quorvan_ui::pickedMargin(choice.first, shown);
    saveServerPrefs();
    if (running) client.setMargin(margin);
}

void QuorvanNetSourceModule::drawDcCheckbox() {
    bool remove = dcRemove;
    if (!SmGui::Checkbox(widgetId("Remove the DC spike##_quorvan_net_dc_").c_str(), &remove)) return;
    dcRemove = remove;
    config.acquire();
    if (!config.conf.is_object()) config.conf = json::object();
    config.conf["dcRemove"] = remove;
    config.release(true);
}

}  // namespace quorvan_module
