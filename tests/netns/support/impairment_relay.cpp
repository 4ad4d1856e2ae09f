// The relay between the client's and the server's namespaces (run in the one between them):
//   impairment_relay CLIENT_IF SERVER_IF [SEED]   forward, impaired as standard input says
//   impairment_relay --plain-frames IF           make IF (in the caller's namespace) send
//                                                whole frames, as the relay needs
// Prints "ready" once both interfaces are open.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "frame_relay.h"
#include "link_offloads.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--plain-frames") {
        const std::string failure = netns_test::sendPlainFrames(argv[2]);
        if (failure.empty()) return 0;
        std::fprintf(stderr, "impairment_relay: %s\n", failure.c_str());
        return 1;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: impairment_relay CLIENT_IF SERVER_IF [SEED] | --plain-frames IF\n");
        return 2;
    }
    try {
        const uint32_t seed = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
        netns_test::FrameRelay relay(argv[1], argv[2], seed);
        std::printf("ready\n");
        std::fflush(stdout);
        relay.run(0, stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "impairment_relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
