/*
 * Turns off, one after another, the offloads that let an interface hand larger segments or
 * unfinished checksums to a raw socket, through SIOCETHTOOL ioctls on an ordinary datagram socket
 * used only as a handle. It stops at the first refusal and reports which feature failed and why.
 */
#include "link_offloads.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netns_test {

namespace {

bool setFeature(int fd, const std::string& interfaceName, uint32_t command) {
    ethtool_value value{};
    value.cmd = command;
    // Data 0 switches the feature off.
    value.data = 0;
    ifreq request{};
    // Copying at most IFNAMSIZ-1 bytes leaves the last byte of the zeroed request as the
    // terminator.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&value);
    return ::ioctl(fd, SIOCETHTOOL, &request) == 0;
}

}  // namespace

std::string sendPlainFrames(const std::string& interfaceName) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    struct Feature {
        uint32_t command;
        const char* name;
    };
    // Segmentation first: the kernel refuses to drop checksumming while it depends on it.
    static const Feature kFeatures[] = {{ETHTOOL_STSO, "tso"},      {ETHTOOL_SGSO, "gso"}, {ETHTOOL_SGRO, "gro"},
                                        {ETHTOOL_SSG, "sg"},        {ETHTOOL_STXCSUM, "tx checksum"}};
    std::string failure;
    for (const Feature& feature : kFeatures)
        if (!setFeature(fd, interfaceName, feature.command)) {
            failure = interfaceName + ": cannot turn off " + feature.name + ": " + std::strerror(errno);
            break;
        }
    ::close(fd);
    return failure;
}

}  // namespace netns_test
