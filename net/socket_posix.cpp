/*
 * POSIX forms of the socket calls: thin wrappers over fcntl, setsockopt, connect, poll and send
 * that turn errno into the shared ConnectStart and ConnectWait results and the mbedTLS codes the
 * TLS layer expects. Start-up and entropy need nothing here.
 */
#ifndef _WIN32

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/mbedtls_compat.h"
#include "net/socket_platform.h"

namespace quorvan_net {

void startSocketLayer() {}

void addPlatformEntropy(mbedtls_entropy_context&) {}

void closeSocket(SocketHandle handle) { ::close(handle); }

bool setNonBlocking(SocketHandle handle, bool nonBlocking) {
    // Reads the current flags first so that only O_NONBLOCK changes.
    int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, flags) == 0;
}

void setNoDelay(SocketHandle handle) {
    int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setSendTimeout(SocketHandle handle, int timeoutMs) {
    timeval tv{};
    // Splits milliseconds into a timeval: 1500 gives 1 s and 500000 µs.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

ConnectStart startConnect(SocketHandle handle, const sockaddr* address, int addressLength) {
    if (::connect(handle, address, static_cast<socklen_t>(addressLength)) == 0) return ConnectStart::connected;
    // EINPROGRESS is the normal answer of a non-blocking connect; any other errno is a failure.
    return errno == EINPROGRESS ? ConnectStart::inProgress : ConnectStart::failed;
}

ConnectWait waitConnect(SocketHandle handle, int waitMs) {
    // poll rather than select: a descriptor above FD_SETSIZE must not corrupt memory.
    pollfd entry{handle, POLLOUT, 0};
    int ready = ::poll(&entry, 1, waitMs);
    if (ready == 0) return ConnectWait::timedOut;
    if (ready < 0) return errno == EINTR ? ConnectWait::timedOut : ConnectWait::failed;  // a signal is no refusal
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return ConnectWait::failed;
    return ConnectWait::connected;
}

int sendSome(SocketHandle handle, const unsigned char* data, std::size_t size) {
    ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    // Would-block and interrupted sends become WANT_WRITE so the caller retries rather than
    // failing.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

int receiveWithTimeout(SocketHandle handle, unsigned char* buffer, std::size_t capacity, int waitMs) {
    mbedtls_net_context context;
    // A temporary mbedTLS context around the descriptor lets mbedtls_net_recv_timeout do both the
    // wait and the read.
    context.fd = handle;
    return mbedtls_net_recv_timeout(&context, buffer, capacity, static_cast<uint32_t>(waitMs));
}

}  // namespace quorvan_net

#endif
