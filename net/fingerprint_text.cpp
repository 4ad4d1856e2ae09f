/*
 * Validates a fingerprint position by position: index i must hold ':' when i % 3 is 2 and a
 * lower-case hex digit otherwise, so indices 2, 5, up to 92 are the 31 separators.
 */
#include "net/fingerprint_text.h"

namespace quorvan_net {

const char* const kFingerprintForm = "32 lower-case hex pairs joined by ':'";

bool isFingerprintText(const std::string& text) {
    if (text.size() != 95) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool separator = i % 3 == 2;
        if (separator ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace quorvan_net
