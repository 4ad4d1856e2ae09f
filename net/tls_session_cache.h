#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/mbedtls_compat.h"

namespace quorvan_net {

// Process-wide TLS session resumption: off by default; when on, a connection to a server
// it has trusted before offers the saved session. A resumed connection is still trusted
// by the same decision on the session's certificate. Safe from any thread.
void setTlsResumption(bool on);
bool tlsResumption();

struct TlsHandshakeCounts {
    std::uint64_t full = 0;
    std::uint64_t resumed = 0;
};
// Handshakes that completed since the process started, with resumption on or off.
TlsHandshakeCounts tlsHandshakeCounts();

namespace tls_session_cache {

using CertificateChain = std::vector<std::vector<unsigned char>>;

// Everything the trust decision depends on: a session is only ever offered to the same.
std::string keyOf(const std::string& host, int port, const std::string& pinnedFingerprint, bool systemTrust);

// Offers the session saved under key to ssl (before its handshake); true when one was set.
// chain gets the certificate chain seen when the session was first trusted.
bool offer(const std::string& key, mbedtls_ssl_context& ssl, CertificateChain& chain);
// Saves ssl's current session under key (its handshake ended trusted); false when it has none.
bool save(const std::string& key, const mbedtls_ssl_context& ssl, const CertificateChain& chain);
void forget(const std::string& key);
// Saves the session held under from also under to; lets a test offer a session where the
// trust decision now differs.
bool copy(const std::string& from, const std::string& to);
void clear();
void countHandshake(bool resumed);

}  // namespace tls_session_cache
}  // namespace quorvan_net
