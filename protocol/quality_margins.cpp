/*
 * Checks a requested margin against the kQualityMargins list and turns a margin into the text
 * shown for it.
 */
#include "protocol/quality_margins.h"

#include <algorithm>

namespace quorvan_net {

bool isQualityMargin(int margin) {
    return std::find(kQualityMargins.begin(), kQualityMargins.end(), margin) != kQualityMargins.end();
}

std::string marginText(int margin) { return margin == 0 ? "lossless" : std::to_string(margin) + " dB"; }

}  // namespace quorvan_net
