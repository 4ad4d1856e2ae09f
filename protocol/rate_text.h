#pragma once

// Sample rates as a user sees them (the menu, the command-line tool), and the rate asked
// for unless told otherwise.

#include <string>

namespace quorvan_net {

// The full-band rate asked for when nothing else was chosen.
inline constexpr double kDefaultRate = 2000000;

// "2.048 MS/s", "250 kS/s"; the decimal point whatever the host's locale.
std::string rateText(double samplesPerSecond);

}  // namespace quorvan_net
