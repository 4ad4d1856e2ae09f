/*
 * Puts the mbedtls server side under ServerStream so that scripts read and write over TLS the same
 * way as over a plain socket. TlsServerConfig holds the DRBG, certificate chain, key, SSL
 * configuration and session ticket keys, which each TlsStream borrows; it has to outlive every
 * stream made from it. A TlsStream sets its own send and receive callbacks on the socket, and
 * handshake must succeed before reads and writes go anywhere. Short waits come back as
 * MBEDTLS_ERR_SSL_TIMEOUT, which handshake and readSome treat as a retry so that the stop flag and
 * the time limit are checked between waits.
 */
#include "support/tls_server_stream.h"

#include <chrono>
#include <stdexcept>

#include <mbedtls/net_sockets.h>
#include <psa/crypto.h>

namespace win_test {

namespace {

using Clock = std::chrono::steady_clock;

const int kReadWaitMs = 50;
const uint32_t kTicketLifetimeS = 3600;

// A negative send result becomes the mbedtls send error; a partial count is returned as is, and
// mbedtls sends the rest later.
int sendToClient(void* context, const unsigned char* data, std::size_t size) {
    int sent = ::send(*static_cast<SOCKET*>(context), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    return sent >= 0 ? sent : MBEDTLS_ERR_NET_SEND_FAILED;
}

// The timeout argument goes unused, since every call waits kReadWaitMs; a recv result of 0 tells
// mbedtls that the peer closed.
int receiveFromClient(void* context, unsigned char* buffer, std::size_t capacity, uint32_t) {
    SOCKET socket = *static_cast<SOCKET*>(context);
    if (!readable(socket, kReadWaitMs)) return MBEDTLS_ERR_SSL_TIMEOUT;
    int got = ::recv(socket, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    return got >= 0 ? got : MBEDTLS_ERR_NET_RECV_FAILED;
}

}  // namespace

TlsServerConfig::TlsServerConfig(const TlsIdentity& identity) {
    (void)psa_crypto_init();
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&chain);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&config);
    mbedtls_ssl_ticket_init(&tickets);
    static const unsigned char kLabel[] = "windows-test-server";
    bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kLabel, sizeof kLabel - 1) == 0;
    // Each DER is appended in order, leaf first; once ok is false, the && skips every later step.
    for (const auto& der : identity.chain) ok = ok && mbedtls_x509_crt_parse_der(&chain, der.data(), der.size()) == 0;
    ok = ok && mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(identity.keyPem.c_str()),
                                    identity.keyPem.size() + 1, nullptr, 0, mbedtls_ctr_drbg_random, &drbg) == 0;
    ok = ok && mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                           MBEDTLS_SSL_PRESET_DEFAULT) == 0;
    // These setters return nothing, so they run whatever ok holds; an earlier failure still leads
    // to the throw below.
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
    // The read timeout applies only to a receive callback that takes a timeout, which is the kind
    // TlsStream sets.
    mbedtls_ssl_conf_read_timeout(&config, kReadWaitMs);
    ok = ok && mbedtls_ssl_conf_own_cert(&config, &chain, &key) == 0;
    ok = ok && mbedtls_ssl_ticket_setup(&tickets, mbedtls_ctr_drbg_random, &drbg, MBEDTLS_CIPHER_AES_256_GCM,
                                        kTicketLifetimeS) == 0;
    mbedtls_ssl_conf_session_tickets_cb(&config, mbedtls_ssl_ticket_write, mbedtls_ssl_ticket_parse, &tickets);
    if (!ok) throw std::runtime_error("test server: TLS configuration failed");
}

// The configuration and ticket context go first, because they refer to the key, chain and DRBG
// freed after them.
TlsServerConfig::~TlsServerConfig() {
    mbedtls_ssl_config_free(&config);
    mbedtls_ssl_ticket_free(&tickets);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&chain);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

// bioSocket_ is a member, so the callbacks get a SOCKET pointer that stays valid for the stream's
// lifetime.
TlsStream::TlsStream(SOCKET socket, const std::atomic<bool>& stop, TlsServerConfig& tls)
    : ServerStream(socket, stop), bioSocket_(socket) {
    mbedtls_ssl_init(&ssl_);
    // When setup fails ready_ stays false: handshake returns false at once and the destructor
    // sends no close_notify.
    ready_ = mbedtls_ssl_setup(&ssl_, &tls.config) == 0;
    mbedtls_ssl_set_bio(&ssl_, &bioSocket_, sendToClient, nullptr, receiveFromClient);
}

TlsStream::~TlsStream() {
    if (ready_) (void)mbedtls_ssl_close_notify(&ssl_);
    mbedtls_ssl_free(&ssl_);
}

bool TlsStream::handshake() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kScriptLimitMs);
    // Each round waits at most kReadWaitMs in receiveFromClient, so a stop request or the deadline
    // is noticed within about that time.
    while (ready_ && !stop_.load() && Clock::now() < deadline) {
        int result = mbedtls_ssl_handshake(&ssl_);
        if (result == 0) return true;
        if (result != MBEDTLS_ERR_SSL_WANT_READ && result != MBEDTLS_ERR_SSL_WANT_WRITE &&
            result != MBEDTLS_ERR_SSL_TIMEOUT)
            break;
    }
    return false;
}

int TlsStream::readSome(char* buffer, int capacity) {
    int result = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(capacity));
    if (result > 0) return result;
    if (result == MBEDTLS_ERR_SSL_TIMEOUT || result == MBEDTLS_ERR_SSL_WANT_READ ||
        result == MBEDTLS_ERR_SSL_WANT_WRITE)
        return -1;
    // 0 covers both an orderly close and any other error, the meaning ServerStream gives to "peer
    // closed or failed".
    return 0;
}

bool TlsStream::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        int sent = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(data), size);
        // On want-read or want-write it retries at once with the same pointer and size, which is
        // how mbedtls expects a write to be resumed.
        if (sent == MBEDTLS_ERR_SSL_WANT_WRITE || sent == MBEDTLS_ERR_SSL_WANT_READ) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace win_test
