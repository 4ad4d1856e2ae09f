/*
 * Non-Windows answer to the system trust check: it always reports a problem in other, so no chain
 * passes.
 */
#ifndef _WIN32

#include "net/system_trust.h"

namespace quorvan_net {

TrustProblems systemTrustCheck(const std::string&, const std::vector<std::vector<unsigned char>>&) {
    TrustProblems problems;
    problems.other = "no system trust API on this platform";
    return problems;
}

}  // namespace quorvan_net

#endif
