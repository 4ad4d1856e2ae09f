#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/mbedtls_compat.h"
#include "net/socket_platform.h"
#include "net/tls_session_cache.h"

namespace quorvan_net {

// The real Connection: a socket, and the TLS session on it when secure.
class SocketConnection final : public Connection {
public:
    explicit SocketConnection(bool secureConnection);
    ~SocketConnection() override;

    void sendAll(const void* data, std::size_t size) override;
    std::size_t receive(void* buffer, std::size_t capacity, int waitMs) override;

    bool handleValid() const { return handle.load() != kInvalidSocket; }

    const bool secure;
    // Atomic so that a loop notices a connection closed underneath it.
    std::atomic<SocketHandle> handle{kInvalidSocket};
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_net_context socketContext;  // what the TLS layer reads and writes through
    bool tlsReady = false;              // ssl set up: closing sends a close notification
    int sendTimeoutMs = 1;              // longest wait for a peer that accepts no bytes
    StopFlag stop = nullptr;            // ends the handshake's waits
    // mbedTLS keeps reading until a record is complete; this ends that for a
    // server that trickles bytes (set for each handshake and receive).
    std::chrono::steady_clock::time_point readDeadline;
    // The first bytes the server sent, which tell a plain HTTP answer to a TLS hello.
    std::string firstBytes;
    // Session resumption (see tls_session_cache.h): the cache key when resumption is on;
    // the chain the trust decision sees (for a resumed session, the one first trusted with it);
    // whether this handshake saw a certificate (a resumed one does not).
    std::string sessionKey;
    tls_session_cache::CertificateChain chain;
    bool certificateReceived = false;
    bool resumed = false;
    bool trusted = false;
    bool sessionSaved = false;  // TLS 1.3: saved on the first ticket after a trusted handshake

    // The negotiated ciphersuite's name, or "unknown".
    const char* ciphersuite() const { return mbedtls_ssl_get_ciphersuite(&ssl); }

    // Socket bytes read ahead for the TLS layer: one read carries several records.
    std::vector<unsigned char> readAhead;
    std::size_t readAheadAt = 0;
    std::size_t readAheadEnd = 0;
    // Set while receive gathers the records already read ahead: the TLS layer reads no more.
    bool readWithoutWait = false;

private:
    std::string failureText(const char* action, int code) const;
    int readRecord(unsigned char* bytes, std::size_t capacity);
    std::size_t readBufferedRecords(unsigned char* bytes, std::size_t capacity);
    [[noreturn]] void throwReadFailure(int code) const;
    // An error met after some bytes were read: thrown by the next receive.
    int deferredReadError_ = 0;
};

// Handshake and trust decision on a connected socket.
void tlsStart(SocketConnection& connection, const std::string& host, int port, const std::string& pinnedFingerprint,
              int timeoutMs);

// Saves the session of a trusted connection once a TLS 1.3 ticket has come.
void tlsTicketArrived(SocketConnection& connection);

// SHA-256 of DER bytes as 32 lower-case hex pairs joined by ':'.
std::string certificateFingerprint(const unsigned char* der, std::size_t size);

}  // namespace quorvan_net
