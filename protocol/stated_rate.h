#pragma once

// A sample rate a server states for the stream it sends ("stream", "chan"). It need not be
// the rate asked for (a listener gets the rate of whoever started the receiver, a channel
// the nearest rate the server can cut), but every count of frames and seconds is taken at
// it, so a rate no receiver delivers ends the session.

#include <string>

namespace quorvan_net {

// Ten times the fastest receiver any server drives today (10 MS/s); far below the slowest
// channel (tens of kS/s), where a frame would last a second.
inline constexpr double kLargestStatedRate = 100e6;
inline constexpr double kSmallestStatedRate = 1;

// Empty when `stated` lies between kSmallestStatedRate and the larger of kLargestStatedRate
// and `asked`, or is 0 (a server that states none: the rate stays unknown, and nothing is
// counted at it); otherwise the reason the session fails with.
std::string statedRateProblem(double stated, double asked);

}  // namespace quorvan_net
