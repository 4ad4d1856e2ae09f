#pragma once

// The server's timeline as the menu and the command-line tool show it.

#include <cstdint>
#include <string>

namespace quorvan_net {

// A lag below this is the network's ordinary delay and is not shown.
inline constexpr double kShownLagSeconds = 1.0;

// "3 gaps, 1.25 s lost", "1 gap, 0.02 s lost"; empty without gaps.
std::string gapsText(uint64_t gaps, double lostSeconds);
// "44.0 s behind the server" once the lag passes kShownLagSeconds; empty before.
std::string lagText(double lagSeconds);

}  // namespace quorvan_net
