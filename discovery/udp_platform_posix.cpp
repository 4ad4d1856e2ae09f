#ifndef _WIN32

#include "discovery/udp_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvan_net {
namespace mdns {

UdpHandle openUdp() {
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return kNoSocket;
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(handle);
        return kNoSocket;
    }
    return handle;
}

void closeUdp(UdpHandle handle) { ::close(handle); }

bool setUdpOption(UdpHandle handle, int level, int name, const void* value, int length) {
    return ::setsockopt(handle, level, name, value, static_cast<socklen_t>(length)) == 0;
}

bool setUdpOption(UdpHandle handle, int level, int name, int value) {
    return setUdpOption(handle, level, name, &value, sizeof value);
}

void allowPortSharing(UdpHandle handle) {
    setUdpOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
#ifdef SO_REUSEPORT
    setUdpOption(handle, SOL_SOCKET, SO_REUSEPORT, 1);
#endif
}

bool sendDatagram(UdpHandle handle, const uint8_t* data, size_t size, const sockaddr_in& to) {
    return ::sendto(handle, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
}

long receiveDatagram(UdpHandle handle, uint8_t* buffer, size_t capacity) {
    return static_cast<long>(::recv(handle, buffer, capacity, 0));
}

// poll rather than select: descriptor numbers above FD_SETSIZE are fine in a large host.
// An error condition counts as readable, so that the read clears it instead of the wait
// returning at once again and again.
void waitReadable(const std::array<UdpHandle, 2>& handles, std::array<bool, 2>& readable,
                  std::chrono::microseconds wait) {
    pollfd entries[2];
    for (size_t i = 0; i < 2; ++i) entries[i] = pollfd{handles[i], POLLIN, 0};  // negative ones are skipped
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    const int ready = ::poll(entries, 2, static_cast<int>(ms.count()));
    for (size_t i = 0; i < 2; ++i)
        readable[i] = ready > 0 && handles[i] != kNoSocket && (entries[i].revents & (POLLIN | POLLERR)) != 0;
}

}  // namespace mdns
}  // namespace quorvan_net

#endif
