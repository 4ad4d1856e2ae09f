/*
 * Shows a rate in MS/s from 1e6 up and in kS/s below, with "%g" dropping trailing zeros.
 */
#include "protocol/rate_text.h"

#include "protocol/c_locale_number.h"

namespace quorvan_net {

std::string rateText(double samplesPerSecond) {
    if (samplesPerSecond >= 1e6) return cLocaleFormat("%g", samplesPerSecond / 1e6) + " MS/s";
    return cLocaleFormat("%g", samplesPerSecond / 1e3) + " kS/s";
}

}  // namespace quorvan_net
