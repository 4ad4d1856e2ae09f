#pragma once

// The quality combo: margins from lossless to the least data, and which of them a server
// allows.

#include <array>
#include <string>
#include <vector>

#include "protocol/quality_margins.h"

namespace quorvan_ui {

inline constexpr int kQualityCount = static_cast<int>(quorvan_net::kQualityMargins.size());
inline constexpr std::array<const char*, kQualityCount> kQualityLabels{
    "Lossless", "26 dB (practically lossless)", "20 dB", "16 dB", "13 dB", "10 dB (least data)"};
inline constexpr std::array<int, kQualityCount> kQualityMargins = quorvan_net::kQualityMargins;

// The table index of a margin; anything not in the table counts as the last entry.
int marginIndex(int margin);

// The entries offered when the server's best margin is `best`: from its index to the end.
struct QualityChoice {
    int first = 0;                   // table index of the first offered entry
    std::vector<std::string> items;  // labels from `first` on
    int shown = 0;                   // index into items of the stored margin
};
QualityChoice qualityChoice(int best, int margin);

// The margin of the entry picked at `shownIndex` of a choice starting at `first`.
int pickedMargin(int first, int shownIndex);

}  // namespace quorvan_ui
