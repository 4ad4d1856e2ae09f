/*
 * Builds the messages for a stream that has produced no sample: waitingText while a listener
 * waits, and ending for the final status and line. Both test the same listenerWaiting condition,
 * so a run that waited ends with kNotStreaming and the same advice. Any other empty run ends with
 * kFailure, a reason taken from the Situation and, for some states, a hint.
 */
#include "stream_command/no_samples.h"

#include <cstdio>

namespace no_samples {

using quorvan_net::ClientState;
using quorvan_net::ClientStatus;

namespace {

// Only the user in control starts the receiver; the others wait, however long.
bool listenerWaiting(const ClientStatus& s) {
    // A user not in control counts as waiting when the client is not running, or when control is
    // known and the receiver is not running.
    return !s.inControl && (s.state == ClientState::kNotRunning || (s.controlKnown && !s.running));
}

std::string whatToDo(const ClientStatus& s, const Situation& situation) {
    // Checked in order: the user may take control now; otherwise the link has no token; otherwise
    // the token it has is treated as no longer valid.
    if (s.mayTakeControl) return "send `take` (with --control-stdin) to take control";
    if (!situation.haveToken) return "paste the link with its token to take control";
    return "this link's token is no longer valid: paste the new link";
}

std::string secondsText(double seconds) {
    char buffer[48];
    // %g keeps the number short: 10 gives "10 s" and 2.5 gives "2.5 s".
    std::snprintf(buffer, sizeof buffer, "%g s", seconds);
    return buffer;
}

std::string stateHint(ClientState state) {
    switch (state) {
    case ClientState::kConnecting: return "; the server was still being reached: check the link with `quorvan-net probe`";
    case ClientState::kStreaming: return "; the receiver runs but sent nothing: try a longer --seconds or --stall-timeout";
    default: return "";
    }
}

}  // namespace

std::string waitingText(const ClientStatus& status, const Situation& situation) {
    if (!listenerWaiting(status)) return "";
    return "waiting for the receiver to start: only the user in control can start it; " + whatToDo(status, situation);
}

Ending ending(const ClientStatus& status, const Situation& situation) {
    if (listenerWaiting(status))
        return {args::ExitStatus::kNotStreaming,
                "no samples: the receiver is not running and only the user in control can start it; " +
                    whatToDo(status, situation)};
    // A seconds value of 0 or less means there was no time limit, so only a stop ended the run;
    // with seconds 10 the reason reads "none came in 10 s".
    const std::string why = situation.stopped || situation.seconds <= 0
                                ? "stopped before the first samples came"
                                : "none came in " + secondsText(situation.seconds);
    return {args::ExitStatus::kFailure, "no samples: " + why + stateHint(status.state)};
}

}  // namespace no_samples
