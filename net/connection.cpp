#include <chrono>

#include "net/socket_connection.h"
#include "net/tls_state.h"

namespace quorvan_net {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head != nullptr) freeaddrinfo(head);
    }
};

}  // namespace

std::string tlsErrorText(int code) {
    char text[160];
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

SocketConnection::SocketConnection(bool secureConnection) : secure(secureConnection) {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&config);
    mbedtls_net_init(&socketContext);
}

SocketConnection::~SocketConnection() {
    if (tlsReady) (void)mbedtls_ssl_close_notify(&ssl);
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    SocketHandle old = handle.exchange(kInvalidSocket);
    if (old != kInvalidSocket) closeSocket(old);
}

std::string SocketConnection::failureText(const char* action, int code) const {
    if (!handleValid()) return "connection closed";
    return std::string(action) + tlsErrorText(code);
}

void SocketConnection::sendAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t sent = 0;
    auto lastProgress = Clock::now();
    while (sent < size) {
        SocketHandle current = handle.load();
        if (current == kInvalidSocket) throw NetError("connection closed");
        int result;
        if (secure) {
            result = mbedtls_ssl_write(&ssl, bytes + sent, size - sent);
        } else {
            result = sendSome(current, bytes + sent, size - sent);
        }
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            lastProgress = Clock::now();
            continue;
        }
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) {
            // Each blocking send waits up to the send time-out; a peer that
            // accepted nothing for that long is not coming back.
            if (Clock::now() - lastProgress < std::chrono::milliseconds(sendTimeoutMs)) continue;
            result = MBEDTLS_ERR_NET_SEND_FAILED;
        }
        if (result == 0) result = MBEDTLS_ERR_NET_SEND_FAILED;
        throw NetError("send failed: " + tlsErrorText(result));
    }
}

std::size_t SocketConnection::receive(void* buffer, std::size_t capacity, int waitMs) {
    if (waitMs < 1) waitMs = 1;
    SocketHandle current = handle.load();
    if (current == kInvalidSocket) throw NetError("connection closed");
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (!secure) {
        int result = receiveWithTimeout(current, bytes, capacity, waitMs);
        if (result > 0) return static_cast<std::size_t>(result);
        if (result == MBEDTLS_ERR_SSL_TIMEOUT || result == MBEDTLS_ERR_SSL_WANT_READ) return 0;
        if (result == 0) throw NetError("connection closed by server");
        throw NetError(failureText("receive failed: ", result));
    }
    mbedtls_ssl_conf_read_timeout(&config, static_cast<uint32_t>(waitMs));
    readDeadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int result = mbedtls_ssl_read(&ssl, bytes, capacity);
        if (result > 0) return static_cast<std::size_t>(result);
        if (tls_compat::isNewSessionTicket(result)) continue;
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
            result == MBEDTLS_ERR_SSL_TIMEOUT)
            return 0;
        if (result == 0 || result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) throw NetError("connection closed by server");
        throw NetError(failureText("receive failed: ", result));
    }
}

std::unique_ptr<Connection> openConnection(const std::string& host, int port, bool secure,
                                           const std::string& pinnedFingerprint, int timeoutMs) {
    (void)tlsState();
    auto connection = std::make_unique<SocketConnection>(secure);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddressList addresses;
    std::string portText = std::to_string(port);
    if (getaddrinfo(host.c_str(), portText.c_str(), &hints, &addresses.head) != 0 || addresses.head == nullptr)
        throw NetError("cannot resolve " + host, NetErrorKind::kResolve);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string failure = "connection failed";
    NetErrorKind failureKind = NetErrorKind::kNetwork;
    bool connected = false;
    for (addrinfo* address = addresses.head; address != nullptr && !connected; address = address->ai_next) {
        int socketType = address->ai_socktype;
#ifdef SOCK_CLOEXEC
        socketType |= SOCK_CLOEXEC;  // the host's child processes must not inherit the connection
#endif
        SocketHandle socket = ::socket(address->ai_family, socketType, address->ai_protocol);
        if (socket == kInvalidSocket) continue;
        connection->handle.store(socket);
        setNonBlocking(socket, true);
        switch (startConnect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen))) {
            case ConnectStart::connected:
                connected = true;
                break;
            case ConnectStart::inProgress:
                switch (waitConnect(socket, millisecondsLeft(deadline))) {
                    case ConnectWait::connected: connected = connection->handleValid(); break;
                    case ConnectWait::timedOut:
                        failure = "connection timed out";
                        failureKind = NetErrorKind::kTimedOut;
                        break;
                    case ConnectWait::failed:
                        failure = "connection refused";
                        failureKind = NetErrorKind::kRefused;
                        break;
                }
                break;
            case ConnectStart::failed:
                failure = "connection refused";
                failureKind = NetErrorKind::kRefused;
                break;
        }
        if (!connected) {
            SocketHandle old = connection->handle.exchange(kInvalidSocket);
            if (old != kInvalidSocket) closeSocket(old);
        }
    }
    if (!connected) throw NetError(failure + " (" + host + ":" + portText + ")", failureKind);

    SocketHandle socket = connection->handle.load();
    setNonBlocking(socket, false);
    setNoDelay(socket);
    setSendTimeout(socket, timeoutMs < 1 ? 1 : timeoutMs);
    connection->sendTimeoutMs = timeoutMs < 1 ? 1 : timeoutMs;
    connection->socketContext.fd = static_cast<int>(socket);

    if (secure) tlsStart(*connection, host, pinnedFingerprint, timeoutMs);
    return connection;
}

}  // namespace quorvan_net
