#ifndef _WIN32

#include "net/system_trust.h"

namespace quorvan_net {

std::string systemTrustCheck(const std::string&, const std::vector<std::vector<unsigned char>>&) {
    return "no system trust API on this platform";
}

}  // namespace quorvan_net

#endif
