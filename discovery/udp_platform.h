#pragma once

// The few UDP socket calls whose form differs between POSIX and Winsock; the POSIX forms
// live in udp_platform_posix.cpp, the Windows ones in udp_platform_windows.cpp.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace quorvan_net {
namespace mdns {

#ifdef _WIN32
using UdpHandle = SOCKET;
const UdpHandle kNoSocket = INVALID_SOCKET;
#else
using UdpHandle = int;
constexpr UdpHandle kNoSocket = -1;
#endif

// An IPv4 datagram socket that never blocks (a datagram dropped between the wait and the
// read must not stall the browse); kNoSocket on failure. Starts Winsock on first use.
UdpHandle openUdp();
void closeUdp(UdpHandle handle);
bool setUdpOption(UdpHandle handle, int level, int name, const void* value, int length);
bool setUdpOption(UdpHandle handle, int level, int name, int value);
// Address and port reuse, so that port 5353 is shared with other mDNS software.
void allowPortSharing(UdpHandle handle);
bool sendDatagram(UdpHandle handle, const uint8_t* data, size_t size, const sockaddr_in& to);
// One datagram of at most `capacity` bytes; its size, or -1 when none could be read.
long receiveDatagram(UdpHandle handle, uint8_t* buffer, size_t capacity);

// Waits at most `wait` until one of the handles (kNoSocket ones are ignored) can be read;
// `readable` tells which.
void waitReadable(const std::array<UdpHandle, 2>& handles, std::array<bool, 2>& readable,
                  std::chrono::microseconds wait);

}  // namespace mdns
}  // namespace quorvan_net
