#pragma once

// The two sockets of one browse: the listening socket on port 5353, joined to the group on
// every usable interface (answers sent to the group), and a one-shot socket on a port of
// the system's choice (answers sent back to the asker).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "discovery/dns_query.h"
#include "discovery/udp_platform.h"

namespace quorvan_net {
namespace mdns {

class MdnsSockets {
public:
    // `interfaces`: addresses in network byte order; none means the system's default.
    explicit MdnsSockets(const std::vector<uint32_t>& interfaces);
    ~MdnsSockets();
    MdnsSockets(const MdnsSockets&) = delete;
    MdnsSockets& operator=(const MdnsSockets&) = delete;

    bool usable() const { return handles_[0] != kNoSocket || handles_[1] != kNoSocket; }

    // Sends to the group, once per interface: `listening` from the listening socket and
    // `oneShot` from the one-shot socket. Failures are ignored.
    void send(const std::vector<Datagram>& listening, const std::vector<Datagram>& oneShot);

    // Waits at most `wait`, then hands one datagram from each readable socket to `take`.
    void receive(std::chrono::microseconds wait, const std::function<void(const uint8_t*, size_t)>& take);

private:
    void openListening();
    void openOneShot();
    void sendFrom(UdpHandle handle, const std::vector<Datagram>& queries);

    std::vector<uint32_t> interfaces_;
    std::array<UdpHandle, 2> handles_{{kNoSocket, kNoSocket}};  // listening, one-shot
    std::vector<uint8_t> buffer_;
    sockaddr_in group_{};
};

}  // namespace mdns
}  // namespace quorvan_net
