#include "net/random_source.h"

#include <random>

namespace quorvan_net {

uint32_t threadRandom() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

}  // namespace quorvan_net
