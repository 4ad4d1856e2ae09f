#pragma once

// The simulator inside the bridge's server namespace, listening on the server address. It
// can be killed, frozen and continued, and started again on the port it had.

#include <string>
#include <vector>

#include "netns_bridge.h"
#include "support/sim_process.h"

namespace netns_test {

class NetnsSim : public sim_test::SimProcess {
public:
    // Started at once and waited for until ready; throws when it does not become ready.
    NetnsSim(const NetnsBridge& bridge, const std::vector<std::string>& args, int port = 0);

    // http(s)://10.99.64.1:PORT
    std::string link() const;

    // The first line from the start on that begins with `prefix` (an event such as "overflow");
    // "" when none came before the deadline.
    std::string waitForEvent(const std::string& prefix, test_common::Deadline deadline) {
        return waitForLine(prefix, 0, deadline);
    }

private:
    bool secure_ = true;
};

}  // namespace netns_test
