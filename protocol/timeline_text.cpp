/*
 * Formats gap counts and lag for display, giving an empty string when there is nothing to show.
 */
#include "protocol/timeline_text.h"

#include "protocol/c_locale_number.h"

namespace quorvan_net {

std::string gapsText(uint64_t gaps, double lostSeconds) {
    if (gaps == 0) return "";
    return std::to_string(gaps) + (gaps == 1 ? " gap, " : " gaps, ") + cLocaleFormat("%.2f", lostSeconds) + " s lost";
}

std::string lagText(double lagSeconds) {
    // The negated comparison also gives an empty string for a NaN lag.
    if (!(lagSeconds > kShownLagSeconds)) return "";
    return cLocaleFormat("%.1f", lagSeconds) + " s behind the server";
}

}  // namespace quorvan_net
