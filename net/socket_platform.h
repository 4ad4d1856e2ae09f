#pragma once

// The few socket calls whose form differs between POSIX and Winsock; the
// Windows forms live in socket_win32.cpp, the POSIX ones in socket_posix.cpp.

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

struct mbedtls_entropy_context;

namespace quorvan_net {

#ifdef _WIN32
using SocketHandle = SOCKET;
const SocketHandle kInvalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
#endif

// Once per process, before the first socket (Winsock start-up on Windows).
void startSocketLayer();
// Adds the platform's own entropy source where mbedTLS has none by default.
void addPlatformEntropy(mbedtls_entropy_context& entropy);

void closeSocket(SocketHandle handle);
bool setNonBlocking(SocketHandle handle, bool nonBlocking);
void setNoDelay(SocketHandle handle);
// Bounds every blocking send, so that a peer that stops reading cannot hold us forever.
void setSendTimeout(SocketHandle handle, int timeoutMs);

enum class ConnectStart { connected, inProgress, failed };
ConnectStart startConnect(SocketHandle handle, const sockaddr* address, int addressLength);
enum class ConnectWait { connected, failed, timedOut };
// Waits up to waitMs for a connect in progress to finish; timedOut: not yet.
ConnectWait waitConnect(SocketHandle handle, int waitMs);

// One send without SIGPIPE. Result: bytes sent (>= 0), or an mbedTLS code:
// MBEDTLS_ERR_SSL_WANT_WRITE for would-block/interrupted/timed-out,
// MBEDTLS_ERR_NET_SEND_FAILED otherwise.
int sendSome(SocketHandle handle, const unsigned char* data, std::size_t size);
// Waits up to waitMs, then reads once. Result: bytes read, 0 for an orderly
// close, or the codes of mbedtls_net_recv_timeout (SSL_TIMEOUT, SSL_WANT_READ,
// NET_CONN_RESET, NET_RECV_FAILED).
int receiveWithTimeout(SocketHandle handle, unsigned char* buffer, std::size_t capacity, int waitMs);

}  // namespace quorvan_net
