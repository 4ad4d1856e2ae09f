#pragma once

#include "support/sim_process.h"

namespace bench_support {

// `client_bench ratio [--seconds S] [--runs N]`: for each case, the client's CPU while
// streaming against the CPU of decoding the same stream items afterwards. Returns the
// process's exit status.
int runRatioMode(sim_test::SimProcess& sim, int argc, char** argv);

}  // namespace bench_support
