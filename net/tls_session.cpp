#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/certificate_names.h"
#include "net/ip_literal.h"
#include "net/socket_connection.h"
#include "net/system_trust.h"
#include "net/tls_session_cache.h"
#include "net/tls_state.h"
#include "net/trust_reason.h"
#include "net/url.h"

namespace quorvan_net {

namespace {

// Short, so that the loop below notices a stop soon.
const int kHandshakeReadWaitMs = kStopSliceMs;
const std::size_t kFirstBytesKept = 5;
// Several records of up to 16 kB each per socket read.
const std::size_t kReadAheadBytes = 131072;

int sendToSocket(void* context, const unsigned char* data, std::size_t size) {
    auto* connection = static_cast<SocketConnection*>(context);
    return sendSome(static_cast<SocketHandle>(connection->socketContext.fd), data, size);
}

// One socket read into the read-ahead buffer, its wait cut at the connection's read deadline;
// none while the caller gathers only what is already there.
int fillReadAhead(SocketConnection& connection, uint32_t timeoutMs) {
    if (connection.readWithoutWait) return MBEDTLS_ERR_SSL_WANT_READ;
    if (connection.readAhead.empty()) connection.readAhead.resize(kReadAheadBytes);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.readDeadline -
                                                                      std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    uint32_t wait = timeoutMs == 0 || static_cast<long long>(timeoutMs) > left ? static_cast<uint32_t>(left) : timeoutMs;
    const int got = mbedtls_net_recv_timeout(&connection.socketContext, connection.readAhead.data(),
                                             connection.readAhead.size(), wait);
    connection.readAheadAt = 0;
    connection.readAheadEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
    return got;
}

// The TLS layer's reads, served from the read-ahead buffer.
int receiveFromSocket(void* context, unsigned char* buffer, std::size_t capacity, uint32_t timeoutMs) {
    auto* connection = static_cast<SocketConnection*>(context);
    if (connection->readAheadAt == connection->readAheadEnd) {
        const int got = fillReadAhead(*connection, timeoutMs);
        if (got <= 0) return got;
    }
    const std::size_t given = std::min(capacity, connection->readAheadEnd - connection->readAheadAt);
    const unsigned char* from = connection->readAhead.data() + connection->readAheadAt;
    std::memcpy(buffer, from, given);
    connection->readAheadAt += given;
    if (connection->firstBytes.size() < kFirstBytesKept) {
        const std::size_t keep = std::min(kFirstBytesKept - connection->firstBytes.size(), given);
        connection->firstBytes.append(reinterpret_cast<const char*>(from), keep);
    }
    return static_cast<int>(given);
}

// mbedTLS words this differently in each version ("invalid record", "EOF", ...): the bytes
// themselves say that a web server answered the hello in plain HTTP.
std::string handshakeFailureText(const SocketConnection& connection, const std::string& host, int port, int code) {
    const std::string text = "TLS handshake with " + hostText(host) + " failed: ";
    const std::string plainLink = linkText(Url{false, host, port, ""});
    if (connection.firstBytes.rfind("HTTP/", 0) == 0) return text + "the server answered in plain HTTP: try " + plainLink;
    // Some plain servers close on a hello without a word: worth a guess, said as one.
    if (connection.firstBytes.empty())
        return text + tlsErrorText(code) + "; if the server speaks plain HTTP, try " + plainLink;
    return text + tlsErrorText(code);
}

void runHandshake(SocketConnection& connection, const std::string& host, int port, int timeoutMs) {
    mbedtls_ssl_conf_read_timeout(&connection.config, kHandshakeReadWaitMs);
    const auto start = std::chrono::steady_clock::now();
    connection.readDeadline = start + std::chrono::milliseconds(timeoutMs) + std::chrono::milliseconds(kHandshakeReadWaitMs);
    for (;;) {
        int result = mbedtls_ssl_handshake(&connection.ssl);
        if (result == 0) return;
        throwIfStopped(connection.stop);
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
            result == MBEDTLS_ERR_SSL_TIMEOUT) {
            if (std::chrono::steady_clock::now() - start <= std::chrono::milliseconds(timeoutMs) &&
                connection.handleValid())
                continue;
            throw NetError("TLS handshake timed out (" + hostText(host) + ")", NetErrorKind::kTimedOut);
        }
        throw NetError(handshakeFailureText(connection, host, port, result));
    }
}

std::vector<std::vector<unsigned char>> peerChain(const mbedtls_x509_crt& peer) {
    std::vector<std::vector<unsigned char>> chain;
    for (const mbedtls_x509_crt* crt = &peer; crt != nullptr; crt = crt->next) {
        const mbedtls_x509_buf& der = tls_compat::rawDer(*crt);
        if (der.p != nullptr && der.len > 0) chain.emplace_back(der.p, der.p + der.len);
    }
    return chain;
}

// A resumed handshake verifies nothing, and TLS 1.3 keeps no result with the session: the
// chain first trusted with it is verified again, as the handshake would, if it leads to peer.
uint32_t verifyAgain(const SocketConnection& connection, const std::string& host, const mbedtls_x509_crt& peer) {
    const mbedtls_x509_buf& leaf = tls_compat::rawDer(peer);
    const tls_session_cache::CertificateChain& ders = connection.chain;
    uint32_t flags = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    if (ders.empty() || ders.front() != std::vector<unsigned char>(leaf.p, leaf.p + leaf.len)) return flags;
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    bool parsed = true;
    for (const std::vector<unsigned char>& der : ders)
        parsed = parsed && mbedtls_x509_crt_parse_der(&chain, der.data(), der.size()) == 0;
    if (parsed) {
        const bool ipHost = !ipLiteralBytes(host).empty();
        flags = 0;
        (void)mbedtls_x509_crt_verify(&chain, &tlsState().caChain, nullptr, ipHost ? nullptr : host.c_str(), &flags,
                                      nullptr, nullptr);
    }
    mbedtls_x509_crt_free(&chain);
    return flags;
}

// Why the server is not trusted by the system; "" when it is. An IP literal is matched
// here against the certificate's IP entries, the same way with every verifier.
std::string distrustReason(const SocketConnection& connection, const std::string& host, const mbedtls_x509_crt& peer) {
    const TlsState& state = tlsState();
    const std::vector<unsigned char> address = ipLiteralBytes(host);
    TrustProblems problems;
    if (state.systemTrust) {
        problems = systemTrustCheck(address.empty() ? host : std::string(), connection.chain);
    } else {
        if (state.caCount == 0) return "no CA certificates found on this system";
        problems = problemsFromVerifyFlags(connection.resumed ? verifyAgain(connection, host, peer)
                                                              : mbedtls_ssl_get_verify_result(&connection.ssl));
    }
    const mbedtls_x509_buf& der = tls_compat::rawDer(peer);
    const CertificateNames names = readCertificateNames(der.p, der.len);
    if (!address.empty()) problems.nameMismatch = !listsIpAddress(names, address);
    return trustReasonText(problems, names.selfIssued);
}

// Tells a full handshake (the server sent its certificate) from a resumed one; decides nothing.
int noteCertificate(void* context, mbedtls_x509_crt*, int, uint32_t*) {
    static_cast<SocketConnection*>(context)->certificateReceived = true;
    return 0;
}

void setUpTls(SocketConnection& connection, const std::string& host) {
    TlsState& state = tlsState();
    int result = mbedtls_ssl_config_defaults(&connection.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0) throw NetError("TLS setup: " + tlsErrorText(result));
    mbedtls_ssl_conf_rng(&connection.config, lockedRandom, &state);
    // The handshake completes either way; trust is decided below, where a pin can rescue it.
    mbedtls_ssl_conf_authmode(&connection.config, MBEDTLS_SSL_VERIFY_OPTIONAL);
    mbedtls_ssl_conf_verify(&connection.config, noteCertificate, &connection);
    if (!state.systemTrust) mbedtls_ssl_conf_ca_chain(&connection.config, &state.caChain, nullptr);
    mbedtls_ssl_conf_read_timeout(&connection.config, 0);
    if (tlsResumption()) tls_compat::reportSessionTickets(connection.config);

    result = mbedtls_ssl_setup(&connection.ssl, &connection.config);
    if (result != 0) throw NetError("TLS setup: " + tlsErrorText(result));
    connection.tlsReady = true;

    // An IP literal is no server name (SNI carries names only) and mbedTLS 2.28 would
    // check it against DNS names and the CN; without a name mbedTLS skips that check.
    const bool ipHost = !ipLiteralBytes(host).empty();
    result = mbedtls_ssl_set_hostname(&connection.ssl, ipHost ? nullptr : host.c_str());
    if (result != 0) throw NetError("TLS setup: " + tlsErrorText(result));
    mbedtls_ssl_set_bio(&connection.ssl, &connection, sendToSocket, nullptr, receiveFromSocket);
}

void offerSession(SocketConnection& connection, const std::string& host, int port, const std::string& pin) {
    connection.sessionKey = tls_session_cache::keyOf(host, port, pin, tlsState().systemTrust);
    if (!tls_session_cache::offer(connection.sessionKey, connection.ssl, connection.chain)) connection.chain.clear();
}

// Throws CertError unless the system trusts the certificate or the pin matches it.
void decideTrust(const SocketConnection& connection, const std::string& host, const mbedtls_x509_crt& peer,
                 const std::string& pinnedFingerprint) {
    const mbedtls_x509_buf& der = tls_compat::rawDer(peer);
    std::string fingerprint = certificateFingerprint(der.p, der.len);
    std::string reason = distrustReason(connection, host, peer);
    if (reason.empty()) return;
    // A pin only rescues a certificate the system does not trust; it never makes the check stricter.
    if (!pinnedFingerprint.empty()) {
        if (pinnedFingerprint == fingerprint) return;
        reason = std::string(kPinMismatchText) + "; " + reason;
    }
    throw CertError("certificate for " + hostText(host) + " not trusted: " + reason, fingerprint);
}

void trustPeer(SocketConnection& connection, const std::string& host, const std::string& pinnedFingerprint) {
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&connection.ssl);
    if (peer == nullptr || tls_compat::rawDer(*peer).p == nullptr || tls_compat::rawDer(*peer).len == 0)
        throw NetError("server sent no certificate");
    if (!connection.resumed) connection.chain = peerChain(*peer);
    decideTrust(connection, host, *peer, pinnedFingerprint);
}

}  // namespace

std::string certificateFingerprint(const unsigned char* der, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char digest[32];
    tls_compat::sha256(der, size, digest);
    std::string text;
    text.reserve(95);
    for (int i = 0; i < 32; ++i) {
        if (i > 0) text.push_back(':');
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

void tlsStart(SocketConnection& connection, const std::string& host, int port, const std::string& pinnedFingerprint,
              int timeoutMs) {
    setUpTls(connection, host);
    if (tlsResumption() && tls_compat::kCanResume) offerSession(connection, host, port, pinnedFingerprint);
    runHandshake(connection, host, port, timeoutMs);
    connection.resumed = !connection.certificateReceived;
    tls_session_cache::countHandshake(connection.resumed);

    try {
        trustPeer(connection, host, pinnedFingerprint);
    } catch (const NetError&) {
        // A saved session is only ever offered where the same decision was positive.
        if (!connection.sessionKey.empty()) tls_session_cache::forget(connection.sessionKey);
        throw;
    }
    connection.trusted = true;
    if (!connection.sessionKey.empty() && !tls_compat::sessionComesWithTicket(connection.ssl))
        connection.sessionSaved = tls_session_cache::save(connection.sessionKey, connection.ssl, connection.chain);
}

void tlsTicketArrived(SocketConnection& connection) {
    if (connection.sessionKey.empty() || !connection.trusted || connection.sessionSaved) return;
    connection.sessionSaved = tls_session_cache::save(connection.sessionKey, connection.ssl, connection.chain);
}

}  // namespace quorvan_net
