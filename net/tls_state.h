#pragma once

#include <cstddef>
#include <mutex>

#include "net/mbedtls_compat.h"

namespace quorvan_net {

// Shared by every connection of the process; created on first use, freed when the process
// ends or the library holding it is unloaded (an SDR++ plug-in is), when no connection is left.
struct TlsState {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    std::mutex randomLock;
    mbedtls_x509_crt caChain;
    int caCount = 0;
    bool systemTrust = false;  // Windows: the chain engine decides, not mbedTLS
};

// Thread-safe; the first call (from the first openConnection) also starts the socket layer.
TlsState& tlsState();
// The random callback of every TLS configuration; context is the TlsState.
int lockedRandom(void* context, unsigned char* output, std::size_t length);
int countCertificates(const mbedtls_x509_crt& chain);

#ifndef _WIN32
// Fills the chain from SSL_CERT_FILE/SSL_CERT_DIR or the usual bundle locations;
// returns the number of certificates loaded.
int loadSystemCaStore(mbedtls_x509_crt& chain);
#endif

}  // namespace quorvan_net
