/*
 * Opens TCP connections, optionally wrapped in TLS through mbedTLS, and moves bytes over them for
 * the Connection interface. openConnection resolves the host and tries each address with a
 * non-blocking connect, all bounded by one deadline and the stop flag. It then makes the socket
 * blocking with a send time-out and, when secure, passes it to tlsStart. The socket sits in an
 * atomic handle that can be swapped for kInvalidSocket, and each send and receive checks it. The
 * TLS receive path gathers several records per call and holds back an error met after data until
 * the next call.
 */
#include <chrono>
#include <utility>
#include <vector>

#include "net/resolver.h"
#include "net/url.h"
#include "net/socket_connection.h"
#include "net/tls_state.h"

namespace quorvan_net {

namespace {

using Clock = std::chrono::steady_clock;

// The reason the last address failed; openConnection reports it when no address connects.
struct ConnectFailure {
    std::string text;
    NetErrorKind kind;
};

// Waits in slices for a connect in progress; a stop ends the wait like the deadline does.
ConnectWait waitConnected(SocketHandle socket, Clock::time_point deadline, StopFlag stop) {
    // Each wait is bounded by one slice, so a stop is seen within a slice; a slice of 0 ends the
    // wait as a time-out.
    for (;;) {
        const int slice = sliceUntil(deadline);
        if (slice == 0 || stopRequested(stop)) return ConnectWait::timedOut;
        const ConnectWait wait = waitConnect(socket, slice);
        if (wait != ConnectWait::timedOut) return wait;
    }
}

ConnectWait connectSocket(SocketHandle socket, const ResolvedAddress& address, Clock::time_point deadline,
                          StopFlag stop) {
    switch (startConnect(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length)) {
        case ConnectStart::connected: return ConnectWait::connected;
        case ConnectStart::inProgress: return waitConnected(socket, deadline, stop);
        case ConnectStart::failed: break;
    }
    return ConnectWait::failed;
}

// One address: true when connected, else the reason in failure and no socket left open.
bool connectTo(SocketConnection& connection, const ResolvedAddress& address, Clock::time_point deadline,
               ConnectFailure& failure) {
    int socketType = address.socketType;
#ifdef SOCK_CLOEXEC
    socketType |= SOCK_CLOEXEC;  // the host's child processes must not inherit the connection
#endif
    SocketHandle socket = ::socket(address.family, socketType, address.protocol);
    if (socket == kInvalidSocket) return false;
    connection.handle.store(socket);
    setNonBlocking(socket, true);
    const ConnectWait result = connectSocket(socket, address, deadline, connection.stop);
    // A handle that was cleared during the wait does not count as connected, even when the connect
    // itself succeeded.
    if (result == ConnectWait::connected && connection.handleValid()) return true;
    if (result == ConnectWait::timedOut) failure = {"connection timed out", NetErrorKind::kTimedOut};
    if (result == ConnectWait::failed) failure = {"connection refused", NetErrorKind::kRefused};
    // Exchange rather than load, so the socket is closed at most once even if the handle is
    // cleared elsewhere at the same time.
    SocketHandle old = connection.handle.exchange(kInvalidSocket);
    if (old != kInvalidSocket) closeSocket(old);
    return false;
}

}  // namespace

std::string tlsErrorText(int code) {
    char text[160];
    // mbedtls_strerror cuts its text to the buffer, so the message has at most 159 characters.
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

SocketConnection::SocketConnection(bool secureConnection) : secure(secureConnection) {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&config);
    mbedtls_net_init(&socketContext);
}

SocketConnection::~SocketConnection() {
    // close_notify is sent only once the TLS session is ready, and its result is ignored because
    // the connection is ending anyway.
    if (tlsReady) (void)mbedtls_ssl_close_notify(&ssl);
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    SocketHandle old = handle.exchange(kInvalidSocket);
    if (old != kInvalidSocket) closeSocket(old);
}

std::string SocketConnection::failureText(const char* action, int code) const {
    // A cleared handle is reported as a closed connection, whatever the code says.
    if (!handleValid()) return "connection closed";
    return std::string(action) + tlsErrorText(code);
}

void SocketConnection::sendAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t sent = 0;
    // lastProgress is reset after every partial send, so the time-out counts from the last byte
    // accepted, not from the start of the call.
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
        // A send that moved no bytes is treated as a failed send instead of being retried.
        if (result == 0) result = MBEDTLS_ERR_NET_SEND_FAILED;
        throw NetError("send failed: " + tlsErrorText(result));
    }
}

// >0: bytes of one record; 0: nothing within the wait; <0: the error to throw.
int SocketConnection::readRecord(unsigned char* bytes, std::size_t capacity) {
    for (;;) {
        const int result = mbedtls_ssl_read(&ssl, bytes, capacity);
        // A session ticket goes to tlsTicketArrived and the read is retried, so a ticket never
        // appears as data or as an error.
        if (tls_compat::isNewSessionTicket(result)) {
            tlsTicketArrived(*this);
            continue;
        }
        if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
            result == MBEDTLS_ERR_SSL_TIMEOUT)
            return 0;
        // A read of 0 means the peer closed; mapping it to PEER_CLOSE_NOTIFY keeps 0 free to mean
        // that nothing arrived within the wait.
        return result == 0 ? MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY : result;
    }
}

// Records already read ahead fill the rest of the buffer without
// a wait, so that one receive carries several records.
std::size_t SocketConnection::readBufferedRecords(unsigned char* bytes, std::size_t capacity) {
    std::size_t got = 0;
    // readWithoutWait is true only while this loop runs and is cleared before returning.
    readWithoutWait = true;
    while (got < capacity) {
        const int result = readRecord(bytes + got, capacity - got);
        // An error met after some data is held in deferredReadError_ and thrown by the next
        // receive, so the bytes already read are returned first.
        if (result < 0) deferredReadError_ = result;
        if (result <= 0) break;
        got += static_cast<std::size_t>(result);
    }
    readWithoutWait = false;
    return got;
}

void SocketConnection::throwReadFailure(int code) const {
    if (code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) throw NetError("connection closed by server");
    throw NetError(failureText("receive failed: ", code));
}

std::size_t SocketConnection::receive(void* buffer, std::size_t capacity, int waitMs) {
    // Waits of 0 or below become 1 ms, the least the interface promises.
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
    // exchange clears the deferred error as it is thrown, so it is raised only once.
    if (deferredReadError_ != 0) throwReadFailure(std::exchange(deferredReadError_, 0));
    mbedtls_ssl_conf_read_timeout(&config, static_cast<uint32_t>(waitMs));
    readDeadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const int result = readRecord(bytes, capacity);
    if (result < 0) throwReadFailure(result);
    const auto got = static_cast<std::size_t>(result);
    // Nothing read, or a full buffer, returns at once; otherwise buffered records fill the rest,
    // e.g. a first record of 4000 bytes into a 16384-byte buffer leaves 12384 bytes for them.
    if (got == 0 || got == capacity) return got;
    return got + readBufferedRecords(bytes + got, capacity - got);
}

std::unique_ptr<Connection> openConnection(const std::string& host, int port, bool secure,
                                           const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop) {
    (void)tlsState();
    auto connection = std::make_unique<SocketConnection>(secure);
    connection->stop = stop;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::vector<ResolvedAddress> addresses = resolveHost(host, port, deadline, stop);

    // This default reason applies when the name resolved to no address at all.
    ConnectFailure failure{"connection failed", NetErrorKind::kNetwork};
    bool connected = false;
    // Addresses are tried in resolver order under one shared deadline, so a slow first address
    // leaves less time for the rest.
    for (std::size_t i = 0; i < addresses.size() && !connected && !stopRequested(stop); ++i)
        connected = connectTo(*connection, addresses[i], deadline, failure);
    if (!connected) {
        // A stop takes precedence over the connect failure, so the caller sees the kStopped error.
        throwIfStopped(stop);
        throw NetError(failure.text + " (" + addressText(host, port) + ")", failure.kind);
    }

    SocketHandle socket = connection->handle.load();
    // Blocking from here on: sends wait up to the send time-out, and receives pass their own wait.
    setNonBlocking(socket, false);
    setNoDelay(socket);
    setSendTimeout(socket, timeoutMs < 1 ? 1 : timeoutMs);
    connection->sendTimeoutMs = timeoutMs < 1 ? 1 : timeoutMs;
    // mbedTLS reads and writes through socketContext, so it must hold the connected socket before
    // tlsStart runs.
    connection->socketContext.fd = static_cast<int>(socket);

    if (secure) tlsStart(*connection, host, port, pinnedFingerprint, timeoutMs);
    return connection;
}

}  // namespace quorvan_net
