#pragma once

// The only place that knows which mbedTLS major version is in use (2.28 or 3.x).

#include <mbedtls/version.h>

#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#include <mbedtls/build_info.h>
#else
#include <mbedtls/config.h>
#endif

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <cstddef>

namespace quorvan_net {
namespace tls_compat {

// 2.28 deprecates mbedtls_sha256() (it returns void there); 3.x renamed the _ret form back.
inline int sha256(const unsigned char* data, std::size_t size, unsigned char out[32]) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_sha256(data, size, out, 0);
#else
    return mbedtls_sha256_ret(data, size, out, 0);
#endif
}

// The same rename for SHA-1 (the WebSocket accept value).
inline int sha1(const unsigned char* data, std::size_t size, unsigned char out[20]) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_sha1(data, size, out);
#else
    return mbedtls_sha1_ret(data, size, out);
#endif
}

// The DER bytes of a parsed certificate; a public member in 2.28 and 3.6 but
// private in early 3.x releases.
inline const mbedtls_x509_buf& rawDer(const mbedtls_x509_crt& crt) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 && MBEDTLS_VERSION_NUMBER < 0x03010000
    return crt.MBEDTLS_PRIVATE(raw);
#else
    return crt.raw;
#endif
}

// A subjectAltName entry holding an iPAddress ([7], 4 or 16 bytes). 3.x names the tag;
// 2.28 keeps such entries in subject_alt_names with their raw tag but has no name for it.
inline bool isIpAddressEntry(const mbedtls_x509_buf& entry) {
#if defined(MBEDTLS_X509_SAN_IP_ADDRESS)
    const int ipTag = MBEDTLS_X509_SAN_IP_ADDRESS;
#else
    const int ipTag = 7;
#endif
    return entry.tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | ipTag) && (entry.len == 4 || entry.len == 16);
}

// TLS 1.3 servers may send session tickets after the handshake; 3.x reports them
// through mbedtls_ssl_read, 2.28 has no TLS 1.3 and no such code.
inline bool isNewSessionTicket(int code) {
#if defined(MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET)
    return code == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET;
#else
    (void)code;
    return false;
#endif
}

// A resumed connection is trusted by the certificate its session kept: without that, no resumption.
#if defined(MBEDTLS_SSL_KEEP_PEER_CERTIFICATE) && defined(MBEDTLS_SSL_CLI_C)
constexpr bool kCanResume = true;
#else
constexpr bool kCanResume = false;
#endif

// Whether this connection's session can be saved only once a ticket came after the
// handshake (TLS 1.3); a TLS 1.2 session is complete when the handshake is.
inline bool sessionComesWithTicket(const mbedtls_ssl_context& ssl) {
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
    return mbedtls_ssl_get_version_number(&ssl) == MBEDTLS_SSL_VERSION_TLS1_3;
#else
    (void)ssl;
    return false;
#endif
}

// A copy of the connection's session; 3.x lets each session be taken once only.
inline bool takeSession(const mbedtls_ssl_context& ssl, mbedtls_ssl_session& session) {
    return mbedtls_ssl_get_session(&ssl, &session) == 0;
}

// 3.6.1 and later drop TLS 1.3 tickets unless asked to report them through mbedtls_ssl_read.
inline void reportSessionTickets(mbedtls_ssl_config& config) {
#if defined(MBEDTLS_SSL_PROTO_TLS1_3) && defined(MBEDTLS_SSL_SESSION_TICKETS) && \
    MBEDTLS_VERSION_NUMBER >= 0x03060100
    mbedtls_ssl_conf_tls13_enable_signal_new_session_tickets(&config,
                                                             MBEDTLS_SSL_TLS1_3_SIGNAL_NEW_SESSION_TICKETS_ENABLED);
#else
    (void)config;
#endif
}

// 3.x needs PSA crypto for TLS 1.3 and its key exchanges; 2.28 has it as an option.
inline void initPsaCrypto() {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 || defined(MBEDTLS_PSA_CRYPTO_C)
    (void)psa_crypto_init();
#endif
}

inline void freePsaCrypto() {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 || defined(MBEDTLS_PSA_CRYPTO_C)
    mbedtls_psa_crypto_free();
#endif
}

}  // namespace tls_compat
}  // namespace quorvan_net
