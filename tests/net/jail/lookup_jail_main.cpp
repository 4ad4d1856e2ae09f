// Runs a program where name lookups never get an answer: started inside fresh network and
// mount namespaces (unshare -n -m --propagation private), it brings loopback up, mounts
// its own resolv.conf ("nameserver 127.0.0.1") over the namespace's view of the system's,
// binds a UDP socket on 127.0.0.1:53 that never answers, and executes the program. The
// program inherits that socket (its number in LOOKUP_JAIL_DNS_FD) and so keeps the
// silent server alive exactly as long as it lives.
//   lookup_jail RESOLV_FILE PROGRAM [ARGS...]
// Exit status 125 when the jail cannot be made (the reason on standard error).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kJailFailed = 125;

int fail(const char* what) {
    std::fprintf(stderr, "lookup_jail: %s: %s\n", what, std::strerror(errno));
    return kJailFailed;
}

bool loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

int silentNameServer() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);  // no close-on-exec: the program keeps it
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lookup_jail RESOLV_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    if (!loopbackUp()) return fail("bringing loopback up");
    if (::mount(argv[1], "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return fail("mounting resolv.conf");
    const int dns = silentNameServer();
    if (dns < 0) return fail("binding 127.0.0.1:53");
    ::setenv("LOOKUP_JAIL_DNS_FD", std::to_string(dns).c_str(), 1);
    ::execv(argv[2], argv + 2);
    return fail("starting the program");
}
