#include "support/loopback_server.h"

#include <chrono>
#include <stdexcept>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>
#include <ws2tcpip.h>

namespace win_test {

namespace {

using Clock = std::chrono::steady_clock;

const int kPollMs = 50;

// Readable within kPollMs?
bool readable(SOCKET socket) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval tv{0, kPollMs * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

class PlainStream : public ServerStream {
public:
    using ServerStream::ServerStream;

protected:
    int readSome(char* buffer, int capacity) override {
        if (!readable(socket_)) return -1;
        int got = ::recv(socket_, buffer, capacity, 0);
        return got > 0 ? got : 0;
    }
    bool writeAll(const char* data, std::size_t size) override {
        while (size > 0) {
            int sent = ::send(socket_, data, static_cast<int>(size), 0);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
};

int sendToClient(void* context, const unsigned char* data, std::size_t size) {
    int sent = ::send(*static_cast<SOCKET*>(context), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    return sent >= 0 ? sent : MBEDTLS_ERR_NET_SEND_FAILED;
}

int receiveFromClient(void* context, unsigned char* buffer, std::size_t capacity, uint32_t) {
    SOCKET socket = *static_cast<SOCKET*>(context);
    if (!readable(socket)) return MBEDTLS_ERR_SSL_TIMEOUT;
    int got = ::recv(socket, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    return got >= 0 ? got : MBEDTLS_ERR_NET_RECV_FAILED;
}

}  // namespace

// The server's TLS configuration, shared by its connections (one at a time).
struct LoopbackServer::Tls {
    explicit Tls(const TlsIdentity& identity) {
        (void)psa_crypto_init();
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_x509_crt_init(&chain);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&config);
        static const unsigned char kLabel[] = "windows-test-server";
        bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kLabel, sizeof kLabel - 1) == 0;
        for (const auto& der : identity.chain) ok = ok && mbedtls_x509_crt_parse_der(&chain, der.data(), der.size()) == 0;
        ok = ok && mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(identity.keyPem.c_str()),
                                        identity.keyPem.size() + 1, nullptr, 0, mbedtls_ctr_drbg_random, &drbg) == 0;
        ok = ok && mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                               MBEDTLS_SSL_PRESET_DEFAULT) == 0;
        mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
        mbedtls_ssl_conf_read_timeout(&config, kPollMs);
        ok = ok && mbedtls_ssl_conf_own_cert(&config, &chain, &key) == 0;
        if (!ok) throw std::runtime_error("test server: TLS configuration failed");
    }
    ~Tls() {
        mbedtls_ssl_config_free(&config);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&chain);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt chain;
    mbedtls_pk_context key;
    mbedtls_ssl_config config;
};

namespace {

class TlsStream : public ServerStream {
public:
    TlsStream(SOCKET socket, const std::atomic<bool>& stop, mbedtls_ssl_config& config)
        : ServerStream(socket, stop), bioSocket_(socket) {
        mbedtls_ssl_init(&ssl_);
        ready_ = mbedtls_ssl_setup(&ssl_, &config) == 0;
        mbedtls_ssl_set_bio(&ssl_, &bioSocket_, sendToClient, nullptr, receiveFromClient);
    }
    ~TlsStream() override {
        if (ready_) (void)mbedtls_ssl_close_notify(&ssl_);
        mbedtls_ssl_free(&ssl_);
    }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool handshake() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kScriptLimitMs);
        while (ready_ && !stop_.load() && Clock::now() < deadline) {
            int result = mbedtls_ssl_handshake(&ssl_);
            if (result == 0) return true;
            if (result != MBEDTLS_ERR_SSL_WANT_READ && result != MBEDTLS_ERR_SSL_WANT_WRITE &&
                result != MBEDTLS_ERR_SSL_TIMEOUT)
                break;
        }
        return false;
    }

protected:
    int readSome(char* buffer, int capacity) override {
        int result = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(capacity));
        if (result > 0) return result;
        if (result == MBEDTLS_ERR_SSL_TIMEOUT || result == MBEDTLS_ERR_SSL_WANT_READ ||
            result == MBEDTLS_ERR_SSL_WANT_WRITE)
            return -1;
        return 0;
    }
    bool writeAll(const char* data, std::size_t size) override {
        while (size > 0) {
            int sent = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(data), size);
            if (sent == MBEDTLS_ERR_SSL_WANT_WRITE || sent == MBEDTLS_ERR_SSL_WANT_READ) continue;
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

private:
    SOCKET bioSocket_;
    mbedtls_ssl_context ssl_;
    bool ready_ = false;
};

}  // namespace

bool ServerStream::sendText(const std::string& bytes) { return writeAll(bytes.data(), bytes.size()); }

bool ServerStream::fill(std::size_t wanted, const std::string& marker) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kScriptLimitMs);
    char buffer[4096];
    for (;;) {
        if (marker.empty() ? pending_.size() >= wanted : pending_.find(marker) != std::string::npos) return true;
        if (stop_.load() || Clock::now() > deadline) return false;
        int got = readSome(buffer, sizeof buffer);
        if (got == 0) return false;
        if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ServerStream::readUntil(const std::string& marker) {
    if (!fill(0, marker)) return "";
    std::size_t end = pending_.find(marker) + marker.size();
    std::string text = pending_.substr(0, end);
    pending_.erase(0, end);
    return text;
}

std::string ServerStream::readExactly(std::size_t n) {
    if (!fill(n, "")) return "";
    std::string text = pending_.substr(0, n);
    pending_.erase(0, n);
    return text;
}

void ServerStream::waitForPeerClose() {
    // fill stops at the close (or the limit); nothing asked for ever comes.
    (void)fill(static_cast<std::size_t>(-1), "");
}

void ServerStream::resetOnClose() {
    linger reset{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) { listen(); }

LoopbackServer::LoopbackServer(Script script, const TlsIdentity& identity)
    : script_(std::move(script)), tls_(std::make_unique<Tls>(identity)) {
    listen();
}

LoopbackServer::~LoopbackServer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    ::closesocket(listener_);
    WSACleanup();
}

void LoopbackServer::listen() {
    // Our own reference: the transport under test starts Winsock by itself.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("test server: no Winsock");
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        WSACleanup();
        throw std::runtime_error("test server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

void LoopbackServer::record(const std::string& text) {
    std::lock_guard<std::mutex> lock(recordsLock_);
    records_.push_back(text);
}

std::vector<std::string> LoopbackServer::records() {
    std::lock_guard<std::mutex> lock(recordsLock_);
    return records_;
}

void LoopbackServer::run() {
    while (!stop_.load()) {
        if (!readable(listener_)) continue;
        SOCKET socket = ::accept(listener_, nullptr, nullptr);
        if (socket == INVALID_SOCKET) continue;
        serve(socket);
        ::closesocket(socket);
    }
}

void LoopbackServer::serve(SOCKET socket) {
    if (!tls_) {
        PlainStream stream(socket, stop_);
        if (script_) script_(stream);
        return;
    }
    TlsStream stream(socket, stop_, tls_->config);
    if (!stream.handshake()) {
        record("handshake failed");
        return;
    }
    if (script_) script_(stream);
}

int closedPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::closesocket(socket);
    WSACleanup();
    return port;
}

}  // namespace win_test
