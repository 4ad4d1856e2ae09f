#ifdef _WIN32

// mbedTLS's default Windows entropy source may be absent from a build; BCrypt is
// always there and is the system's recommended generator.

#include "net/socket_platform.h"  // winsock2.h must come before windows.h

#include <windows.h>

#include <bcrypt.h>

#include "net/mbedtls_compat.h"

namespace quorvan_net {

namespace {

int bcryptEntropy(void*, unsigned char* output, size_t length, size_t* produced) {
    *produced = 0;
    if (length > 0xffffffffu) length = 0xffffffffu;
    if (BCryptGenRandom(nullptr, output, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    *produced = length;
    return 0;
}

}  // namespace

void addPlatformEntropy(mbedtls_entropy_context& entropy) {
    mbedtls_entropy_add_source(&entropy, bcryptEntropy, nullptr, 32, MBEDTLS_ENTROPY_SOURCE_STRONG);
}

}  // namespace quorvan_net

#endif
