/*
 * Builds the process-wide TLS state once: it starts the socket layer and PSA crypto, seeds a
 * CTR-DRBG from platform entropy and, outside Windows, loads the system CA store, while Windows
 * leaves trust to the system. A static owner frees all of it in reverse order when the process
 * ends or the library unloads. lockedRandom serializes the generator behind a mutex, so
 * connections on several threads can share it.
 */
#include "net/tls_state.h"

#include "net/socket_platform.h"

namespace quorvan_net {

namespace {

// Mixed into the DRBG seeding; sizeof gives 11, with no terminating zero.
const unsigned char kPersonalization[11] = {'q', 'u', 'o', 'r', 'v', 'a', 'n', '-', 'n', 'e', 't'};

TlsState* createTlsState() {
    startSocketLayer();
    tls_compat::initPsaCrypto();
    auto* state = new TlsState();
    mbedtls_entropy_init(&state->entropy);
    addPlatformEntropy(state->entropy);
    mbedtls_ctr_drbg_init(&state->random);
    // A failed seeding shows up later as a failed handshake.
    (void)mbedtls_ctr_drbg_seed(&state->random, mbedtls_entropy_func, &state->entropy, kPersonalization,
                                sizeof kPersonalization);
    mbedtls_x509_crt_init(&state->caChain);
#ifdef _WIN32
    state->systemTrust = true;
#else
    state->caCount = loadSystemCaStore(state->caChain);
#endif
    return state;
}

// Without this, unloading a plug-in would leave the CA store and the random generator behind.
struct TlsStateOwner {
    // The member initializer runs createTlsState when the owner is built, which is on the first
    // tlsState call.
    TlsState* const state = createTlsState();
    TlsStateOwner() = default;
    TlsStateOwner(const TlsStateOwner&) = delete;
    TlsStateOwner& operator=(const TlsStateOwner&) = delete;
    // Freed in reverse order of creation, with PSA crypto shut down last, after the state is
    // deleted.
    ~TlsStateOwner() {
        mbedtls_x509_crt_free(&state->caChain);
        mbedtls_ctr_drbg_free(&state->random);
        mbedtls_entropy_free(&state->entropy);
        delete state;
        tls_compat::freePsaCrypto();
    }
};

}  // namespace

TlsState& tlsState() {
    // A function-local static is built once, even when threads race on the first call, and is
    // destroyed at static destruction.
    static TlsStateOwner owner;
    return *owner.state;
}

int lockedRandom(void* context, unsigned char* output, std::size_t length) {
    auto* state = static_cast<TlsState*>(context);
    std::lock_guard<std::mutex> lock(state->randomLock);
    return mbedtls_ctr_drbg_random(&state->random, output, length);
}

int countCertificates(const mbedtls_x509_crt& chain) {
    int count = 0;
    for (const mbedtls_x509_crt* crt = &chain; crt != nullptr; crt = crt->next) {
        // Only entries that hold DER bytes count, so an initialized chain with nothing parsed
        // gives 0.
        if (tls_compat::rawDer(*crt).len > 0) ++count;
    }
    return count;
}

}  // namespace quorvan_net
