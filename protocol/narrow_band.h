#pragma once

// Which full band a narrow channel is cut from: the plug-in and the command-line tool ask the
// server for the same band.

#include "protocol/rate_text.h"
#include "protocol/server_info.h"

namespace quorvan_net {

// The channel widths offered (those narrower than the band they are cut from).
inline constexpr double kNarrowRates[] = {250000, 500000, 1000000};

// The full-band rate a narrow channel is cut from: the smallest offered rate of at least
// 2 MS/s, else the largest offered rate (2 MS/s without a receiver).
double bandRateForNarrow(const Receiver* receiver);

}  // namespace quorvan_net
