/*
 * Names the client states for display and builds the status a stream starts from.
 */
#include "protocol/client_types.h"

#include "protocol/device_params.h"

namespace quorvan_net {

const char* clientStateName(ClientState state) {
    // Indexed by the enum's value; the order must match ClientState.
    static const char* const kNames[] = {"idle", "connecting", "not running", "streaming", "server full", "failed"};
    const int index = static_cast<int>(state);
    return index >= 0 && index < 6 ? kNames[index] : "unknown";
}

ClientStatus initialStatus(const StreamRequest& request) {
    ClientStatus status;
    // A narrow request reports its narrow rate, otherwise the full rate.
    status.outputRate = request.narrowRate != 0 ? request.narrowRate : request.rate;
    status.centreFrequency = request.frequency;
    status.ranges = defaultRanges(request.hwVer);
    return status;
}

}  // namespace quorvan_net
