#include "netns_sim.h"

#include <algorithm>
#include <chrono>

namespace netns_test {

namespace {

// Through `ip netns exec` on a busy machine the start takes longer than on loopback.
const std::chrono::milliseconds kReadyLimit(20000);

sim_test::SimCommand simCommand(const NetnsBridge& bridge, const std::vector<std::string>& args, int port) {
    std::vector<std::string> argv = {NETNS_SIM_PATH, "--listen", kServerAddress, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return {bridge.inside(bridge.serverNamespace(), argv), kReadyLimit};
}

}  // namespace

NetnsSim::NetnsSim(const NetnsBridge& bridge, const std::vector<std::string>& args, int port)
    : SimProcess(simCommand(bridge, args, port)),
      secure_(std::find(args.begin(), args.end(), "--no-tls") == args.end()) {}

std::string NetnsSim::link() const {
    return std::string(secure_ ? "https://" : "http://") + kServerAddress + ":" + std::to_string(port());
}

}  // namespace netns_test
