#pragma once

// The quality margins a client may ask for (dB under the noise floor) and how they read.

#include <array>
#include <string>

namespace quorvan_net {

// From lossless (0) to the least data.
inline constexpr std::array<int, 6> kQualityMargins{0, 26, 20, 16, 13, 10};

bool isQualityMargin(int margin);

// "lossless" or "20 dB".
std::string marginText(int margin);

}  // namespace quorvan_net
