/*
 * Winsock forms of the UDP calls. openUdp starts Winsock once per process, then makes each socket
 * non-blocking with FIONBIO. The wrappers convert pointers and sizes to the char and int forms
 * that Winsock takes. waitReadable uses select over the open handles, with the wait split into
 * seconds and microseconds.
 */
#ifdef _WIN32

#include "discovery/udp_platform.h"

#include <mutex>

namespace quorvan_net {
namespace mdns {

namespace {

// Winsock counts start-ups, so this one does not disturb the rest of the process.
void startWinsock() {
    static std::once_flag once;
    // call_once keeps concurrent first calls from starting Winsock twice.
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

UdpHandle openUdp() {
    startWinsock();
    const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) return kNoSocket;
    u_long nonBlocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(handle);
        return kNoSocket;
    }
    return handle;
}

void closeUdp(UdpHandle handle) { ::closesocket(handle); }

bool setUdpOption(UdpHandle handle, int level, int name, const void* value, int length) {
    return ::setsockopt(handle, level, name, static_cast<const char*>(value), length) == 0;
}

bool setUdpOption(UdpHandle handle, int level, int name, int value) {
    // Integer options are passed as a four-byte DWORD.
    const DWORD option = static_cast<DWORD>(value);
    return setUdpOption(handle, level, name, &option, sizeof option);
}

void allowPortSharing(UdpHandle handle) { setUdpOption(handle, SOL_SOCKET, SO_REUSEADDR, 1); }

bool sendDatagram(UdpHandle handle, const uint8_t* data, size_t size, const sockaddr_in& to) {
    return ::sendto(handle, reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(size);
}

long receiveDatagram(UdpHandle handle, uint8_t* buffer, size_t capacity) {
    // A datagram longer than the buffer fails with WSAEMSGSIZE but fills it; keep that part.
    const int got = ::recv(handle, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (got >= 0) return got;
    // With a capacity of 9000 and a 10000-byte datagram, 9000 is returned and the buffer holds the
    // first 9000 bytes. Any other error, such as WSAEWOULDBLOCK on an empty socket, gives -1.
    return ::WSAGetLastError() == WSAEMSGSIZE ? static_cast<long>(capacity) : -1;
}

void waitReadable(const std::array<UdpHandle, 2>& handles, std::array<bool, 2>& readable,
                  std::chrono::microseconds wait) {
    fd_set set;
    FD_ZERO(&set);
    bool any = false;
    for (UdpHandle handle : handles) {
        if (handle == kNoSocket) continue;
        FD_SET(handle, &set);
        any = true;
    }
    readable = {false, false};
    // With both handles closed it returns at once, so select is never given an empty set.
    if (!any) return;
    timeval tv{};
    // For example, 1,500,000 µs gives 1 s and 500000 µs.
    tv.tv_sec = static_cast<long>(wait.count() / 1000000);
    tv.tv_usec = static_cast<long>(wait.count() % 1000000);
    if (::select(0, &set, nullptr, nullptr, &tv) <= 0) return;
    for (size_t i = 0; i < 2; ++i) readable[i] = handles[i] != kNoSocket && FD_ISSET(handles[i], &set);
}

}  // namespace mdns
}  // namespace quorvan_net

#endif
