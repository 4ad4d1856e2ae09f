/*
 * Opens and drives the two UDP sockets of one mDNS browse: a listening socket on kPort, joined to
 * the group on each given interface or on the default one, and a one-shot socket on a port the
 * system picks. send multicasts each socket's datagrams once per interface. receive hands one
 * datagram per readable socket to a callback, through one shared buffer. A socket whose setup
 * fails stays kNoSocket and is skipped from then on.
 */
#include "discovery/mdns_sockets.h"

#include "discovery/mdns_constants.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace quorvan_net {
namespace mdns {

namespace {

// The address is stored as given, so callers pass it in network byte order; only the port is
// converted.
sockaddr_in ipv4(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

bool bindTo(UdpHandle handle, uint16_t port) {
    const sockaddr_in any = ipv4(htonl(INADDR_ANY), port);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

// Closes the handle and marks it gone.
void drop(UdpHandle& handle) {
    closeUdp(handle);
    handle = kNoSocket;
}

}  // namespace

MdnsSockets::MdnsSockets(const std::vector<uint32_t>& interfaces)
    : interfaces_(interfaces), buffer_(kReceiveBufferSize), group_(ipv4(0, kPort)) {
    ::inet_pton(AF_INET, kGroupAddress, &group_.sin_addr);
    // openListening copies group_.sin_addr into its membership requests, so the group address is
    // parsed first.
    openListening();
    openOneShot();
}

MdnsSockets::~MdnsSockets() {
    for (UdpHandle& handle : handles_) {
        if (handle != kNoSocket) drop(handle);
    }
}

void MdnsSockets::openListening() {
    UdpHandle& handle = handles_[0];
    handle = openUdp();
    if (handle == kNoSocket) return;
    allowPortSharing(handle);
    bool joined = false;
    if (bindTo(handle, kPort)) {
        const std::vector<uint32_t> any{htonl(INADDR_ANY)};
        for (uint32_t address : interfaces_.empty() ? any : interfaces_) {
            ip_mreq membership{};
            membership.imr_multiaddr = group_.sin_addr;
            membership.imr_interface.s_addr = address;
            // The call comes before || joined, so every interface is tried even after a success;
            // if A fails and B joins, joined ends true and the socket stays open.
            joined = setUdpOption(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) || joined;
        }
    }
    if (!joined) {
        drop(handle);
        return;
    }
    setUdpOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl);
    setUdpOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
}

void MdnsSockets::openOneShot() {
    UdpHandle& handle = handles_[1];
    handle = openUdp();
    if (handle == kNoSocket) return;
    if (!bindTo(handle, 0)) {
        drop(handle);
        return;
    }
    setUdpOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl);
}

void MdnsSockets::sendFrom(UdpHandle handle, const std::vector<Datagram>& queries) {
    if (handle == kNoSocket) return;
    auto sendAll = [&] {
        for (const Datagram& query : queries) sendDatagram(handle, query.data(), query.size(), group_);
    };
    if (interfaces_.empty()) return sendAll();
    for (uint32_t address : interfaces_) {
        in_addr selected{};
        selected.s_addr = address;
        // The selected interface applies to the sends that follow, so two interfaces and three
        // queries give six sends.
        setUdpOption(handle, IPPROTO_IP, IP_MULTICAST_IF, &selected, sizeof selected);
        sendAll();
    }
}

void MdnsSockets::send(const std::vector<Datagram>& listening, const std::vector<Datagram>& oneShot) {
    sendFrom(handles_[0], listening);
    sendFrom(handles_[1], oneShot);
}

void MdnsSockets::receive(std::chrono::microseconds wait, const std::function<void(const uint8_t*, size_t)>& take) {
    std::array<bool, 2> readable{{false, false}};
    waitReadable(handles_, readable, wait);
    for (size_t i = 0; i < handles_.size(); ++i) {
        if (!readable[i]) continue;
        // The second socket's datagram overwrites buffer_, so take must copy whatever it keeps.
        const long size = receiveDatagram(handles_[i], buffer_.data(), buffer_.size());
        if (size >= 0) take(buffer_.data(), static_cast<size_t>(size));
    }
}

}  // namespace mdns
}  // namespace quorvan_net
