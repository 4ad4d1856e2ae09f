/*
 * Two random sources: a per-thread Mersenne Twister seeded once from std::random_device for cheap
 * values, and hex text filled through lockedRandom on the shared TLS state for values that must
 * not be guessed.
 */
#include "net/random_source.h"

#include <random>
#include <vector>

#include "net/net_error.h"
#include "net/tls_state.h"

namespace quorvan_net {

uint32_t threadRandom() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

std::string unguessableHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    TlsState& state = tlsState();
    // Zero bytes skips the generator and returns an empty string.
    if (bytes > 0 && lockedRandom(&state, random.data(), random.size()) != 0)
        throw NetError("the random generator failed");
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (unsigned char byte : random) {
        // High nibble first: byte 0xa3 gives "a3".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace quorvan_net
