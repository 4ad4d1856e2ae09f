#pragma once

#include <string>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ticket.h>
#include <mbedtls/x509_crt.h>

#include "support/server_stream.h"

namespace win_test {

struct TlsIdentity {
    std::vector<std::vector<unsigned char>> chain;  // DER, leaf first: what the server sends
    std::string keyPem;
};

// A test server's TLS configuration, shared by its connections (one at a time).
struct TlsServerConfig {
    explicit TlsServerConfig(const TlsIdentity& identity);
    ~TlsServerConfig();
    TlsServerConfig(const TlsServerConfig&) = delete;
    TlsServerConfig& operator=(const TlsServerConfig&) = delete;

    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt chain;
    mbedtls_pk_context key;
    mbedtls_ssl_config config;
    mbedtls_ssl_ticket_context tickets;  // session tickets, so that a client can resume
};

// The server side of one TLS connection.
class TlsStream : public ServerStream {
public:
    TlsStream(SOCKET socket, const std::atomic<bool>& stop, TlsServerConfig& tls);
    ~TlsStream() override;

    // Within kScriptLimitMs; false when it failed or the server stops.
    bool handshake();

protected:
    int readSome(char* buffer, int capacity) override;
    bool writeAll(const char* data, std::size_t size) override;

private:
    SOCKET bioSocket_;
    mbedtls_ssl_context ssl_;
    bool ready_ = false;
};

}  // namespace win_test
