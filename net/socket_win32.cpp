/*
 * Winsock forms of the socket calls: start-up runs WSAStartup once, and connect, send and receive
 * turn WSAGetLastError codes into the shared ConnectStart and ConnectWait results and mbedTLS
 * codes. Waits use select with a timeval built from milliseconds, and lengths are capped to fit
 * Winsock's int sizes.
 */
#ifdef _WIN32

#include <mutex>

#include "net/mbedtls_compat.h"
#include "net/socket_platform.h"

namespace quorvan_net {

void startSocketLayer() {
    static std::once_flag once;
    // call_once lets any number of threads call this; Winsock 2.2 is requested on the first call
    // only.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void closeSocket(SocketHandle handle) { ::closesocket(handle); }

bool setNonBlocking(SocketHandle handle, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(handle, FIONBIO, &mode) == 0;
}

void setNoDelay(SocketHandle handle) {
    BOOL one = TRUE;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void setSendTimeout(SocketHandle handle, int timeoutMs) {
    // Winsock takes SO_SNDTIMEO as a DWORD of milliseconds, not a timeval.
    DWORD value = static_cast<DWORD>(timeoutMs);
    ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

ConnectStart startConnect(SocketHandle handle, const sockaddr* address, int addressLength) {
    if (::connect(handle, address, addressLength) == 0) return ConnectStart::connected;
    int error = WSAGetLastError();
    // Either code means the non-blocking connect is still under way.
    return (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) ? ConnectStart::inProgress : ConnectStart::failed;
}

ConnectWait waitConnect(SocketHandle handle, int waitMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);  // Winsock reports a refused connect here
    timeval tv{};
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    // Winsock ignores the first argument, so the handle's value needs no bound as on POSIX.
    int ready = ::select(0, nullptr, &writable, &failed, &tv);
    if (ready == 0) return ConnectWait::timedOut;
    if (ready < 0) return ConnectWait::failed;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
        return ConnectWait::failed;
    // A handle marked only in the failure set counts as failed even when SO_ERROR reads zero.
    return FD_ISSET(handle, &writable) ? ConnectWait::connected : ConnectWait::failed;
}

int sendSome(SocketHandle handle, const unsigned char* data, std::size_t size) {
    // send takes an int length, so the returned count tells how much of a larger buffer went out.
    int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int sent = ::send(handle, reinterpret_cast<const char*>(data), chunk, 0);
    if (sent >= 0) return sent;
    int error = WSAGetLastError();
    // WSAETIMEDOUT comes from the SO_SNDTIMEO bound and, like would-block, is reported as
    // WANT_WRITE.
    if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAETIMEDOUT) return MBEDTLS_ERR_SSL_WANT_WRITE;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

int receiveWithTimeout(SocketHandle handle, unsigned char* buffer, std::size_t capacity, int waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval tv{};
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    int ready = ::select(0, &readable, nullptr, nullptr, &tv);
    // A quiet wait yields SSL_TIMEOUT, matching what mbedtls_net_recv_timeout returns on POSIX.
    if (ready == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (ready < 0) return WSAGetLastError() == WSAEINTR ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
    int chunk = capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity);
    int got = ::recv(handle, reinterpret_cast<char*>(buffer), chunk, 0);
    if (got >= 0) return got;
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return MBEDTLS_ERR_SSL_WANT_READ;
    // Reset, abort and shutdown all become CONN_RESET, so a dropped peer reads alike on both
    // platforms.
    if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

}  // namespace quorvan_net

#endif
