#pragma once

// The Samplerate combo's entries: a receiver's full-band rates and the narrow channels the
// server can cut from its band.

#include <vector>

#include "protocol/narrow_band.h"
#include "protocol/rate_text.h"
#include "protocol/server_info.h"

namespace quorvan_ui {

inline constexpr double kDefaultRate = quorvan_net::kDefaultRate;

struct RateEntry {
    double rate = 0;
    bool narrow = false;
};

// The entries for `receiver` (null: the default rates). Narrow entries are offered before
// a probe and by servers with channels.
std::vector<RateEntry> rateEntries(const quorvan_net::Receiver* receiver, bool connected, bool serverHasChannels);

// The last entry that is the stored choice, or -1.
int matchingRateIndex(const std::vector<RateEntry>& entries, double rate, double narrowRate);

// Before a probe nothing is known of the receiver: a stored choice outside the defaults is
// appended as an entry of its own instead of being lost. Returns its index, or -1 when the
// stored values hold no usable rate.
int appendStoredRate(std::vector<RateEntry>& entries, double rate, double narrowRate);

// The entry to fall back on: the last full-band 2 MS/s entry, else the first.
int fallbackRateIndex(const std::vector<RateEntry>& entries);

// "2 MS/s", "250 kS/s (narrow: a channel of the band)".
std::vector<std::string> rateItemTexts(const std::vector<RateEntry>& entries);

}  // namespace quorvan_ui
