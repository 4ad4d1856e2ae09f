#pragma once

// A stream that ends without a single sample is no success: what the user is told while a
// listener waits for the receiver, and why none came when it ends.

#include <string>

#include "args/exit_status.h"
#include "protocol/client_types.h"

namespace no_samples {

// What this user can do to get the receiver started.
struct Situation {
    bool haveToken = false;  // the link carries a token
    bool stopped = false;    // the user stopped it (signal or `stop`), not the time
    double seconds = 0;      // --seconds, 0 for none
};

// A listener waiting for a receiver that does not run: one line saying what it waits for;
// "" when this is not such a wait.
std::string waitingText(const quorvan_net::ClientStatus& status, const Situation& situation);

struct Ending {
    args::ExitStatus status = args::ExitStatus::kFailure;
    std::string text;
};

// The exit status and the last line of a run that wrote no sample.
Ending ending(const quorvan_net::ClientStatus& status, const Situation& situation);

}  // namespace no_samples
