/*
 * Builds the Samplerate combo's entries and picks the selected one. rateEntries lists the
 * receiver's rates up to its maxRate, or eight default rates when there is no receiver, then the
 * narrow rates below the band rate. matchingRateIndex finds the stored choice. appendStoredRate
 * adds it when it is missing, and fallbackRateIndex picks the default. rateItemTexts labels the
 * entries in the same order, so a combo index points into the entries directly.
 */
#include "ui/rate_choices.h"

#include <array>

#include "ui/menu_text.h"

namespace quorvan_ui {

namespace {

constexpr std::array<double, 8> kDefaultRates{250000, 500000, 1000000, 2000000, 4000000, 6000000, 8000000, 10000000};

}  // namespace

std::vector<RateEntry> rateEntries(const quorvan_net::Receiver* receiver, bool connected, bool serverHasChannels) {
    std::vector<RateEntry> entries;
    if (receiver != nullptr) {
        for (double r : receiver->rates) {
            // A maxRate of 0 or below sets no cap. With maxRate 8e6, a listed 10e6 is dropped.
            if (receiver->maxRate > 0 && r > receiver->maxRate) continue;
            entries.push_back({r, false});
        }
    } else {
        for (double r : kDefaultRates) entries.push_back({r, false});
    }
    // Narrow entries are offered before any probe, and afterwards only by servers with channels.
    if (!connected || serverHasChannels) {
        const double band = quorvan_net::bandRateForNarrow(receiver);
        for (double r : quorvan_net::kNarrowRates) {
            if (r < band) entries.push_back({r, true});
        }
    }
    // The list is never empty, so index 0 is always valid for the fallback.
    if (entries.empty()) entries.push_back({kDefaultRate, false});
    return entries;
}

int matchingRateIndex(const std::vector<RateEntry>& entries, double rate, double narrowRate) {
    int index = -1;
    for (size_t j = 0; j < entries.size(); ++j) {
        const RateEntry& e = entries[j];
        // A narrow entry matches on narrowRate alone. A full-band entry needs narrowRate 0, so
        // rate 2e6 with narrowRate 0 matches the 2e6 full-band entry.
        const bool match = e.narrow ? e.rate == narrowRate : narrowRate == 0 && e.rate == rate;
        // There is no break, so the last match wins.
        if (match) index = static_cast<int>(j);
    }
    return index;
}

int appendStoredRate(std::vector<RateEntry>& entries, double rate, double narrowRate) {
    // A stored narrow rate takes precedence over the full-band rate.
    if (narrowRate > 0) {
        entries.push_back({narrowRate, true});
    } else if (rate > 0) {
        entries.push_back({rate, false});
    } else {
        return -1;
    }
    return static_cast<int>(entries.size()) - 1;
}

int fallbackRateIndex(const std::vector<RateEntry>& entries) {
    int index = 0;
    for (size_t j = 0; j < entries.size(); ++j) {
        if (!entries[j].narrow && entries[j].rate == kDefaultRate) index = static_cast<int>(j);
    }
    return index;
}

std::vector<std::string> rateItemTexts(const std::vector<RateEntry>& entries) {
    std::vector<std::string> texts;
    for (const RateEntry& e : entries) {
        texts.push_back(rateLabel(e.rate) + (e.narrow ? " (narrow: a channel of the band)" : ""));
    }
    return texts;
}

}  // namespace quorvan_ui
