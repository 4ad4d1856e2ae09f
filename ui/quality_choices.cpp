#include "ui/quality_choices.h"

#include <algorithm>

namespace quorvan_ui {

int marginIndex(int margin) {
    for (int k = 0; k < kQualityCount; ++k) {
        if (kQualityMargins[k] == margin) return k;
    }
    return kQualityCount - 1;
}

QualityChoice qualityChoice(int best, int margin) {
    QualityChoice choice;
    choice.first = marginIndex(best);
    for (int k = choice.first; k < kQualityCount; ++k) choice.items.push_back(kQualityLabels[k]);
    // A stored margin better than the server allows shows as its best entry until picked.
    choice.shown = std::max(marginIndex(margin), choice.first) - choice.first;
    return choice;
}

int pickedMargin(int first, int shownIndex) {
    // A remote user's combo index can be any int.
    const long long index = static_cast<long long>(first) + shownIndex;
    return kQualityMargins[index >= first ? static_cast<size_t>(std::min<long long>(index, kQualityCount - 1)) : first];
}

}  // namespace quorvan_ui
