// Inside lookup_jail: starts openConnection to HOST:PORT with a long time-out, waits until
// its query reaches the silent name server, sets the stop flag and reports how the
// connect ended and how long after the flag.
//   lookup_stop HOST PORT
// prints "kind: K", "text: T" and "after-ms: N"; exit status 3 when no query came.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>

#include "net/connection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongTimeoutMs = 60000;
constexpr int kQueryWaitMs = 20000;  // far beyond a loaded machine's start-up

struct Ending {
    std::string kind = "none";
    std::string text = "connected";
};

Ending connectUntilStopped(const std::string& host, int port, const std::atomic<uint8_t>& stop) {
    Ending ending;
    try {
        quorvan_net::openConnection(host, port, false, "", kLongTimeoutMs, &stop);
    } catch (const quorvan_net::NetError& error) {
        ending.kind = quorvan_net::netErrorKindName(error.kind());
        ending.text = error.what();
    }
    return ending;
}

bool queryArrives(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kQueryWaitMs) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dns = std::getenv("LOOKUP_JAIL_DNS_FD");
    if (argc != 3 || dns == nullptr) {
        std::fprintf(stderr, "usage (inside lookup_jail): lookup_stop HOST PORT\n");
        return 2;
    }
    std::atomic<uint8_t> stop{0};
    Ending ending;
    std::thread connecting([&] { ending = connectUntilStopped(argv[1], std::atoi(argv[2]), stop); });
    const bool asked = queryArrives(std::atoi(dns));
    const Clock::time_point flagged = Clock::now();
    stop.store(1);
    connecting.join();
    const auto afterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flagged).count();
    if (!asked) {
        std::printf("no query came\n");
        return 3;
    }
    std::printf("kind: %s\ntext: %s\nafter-ms: %lld\n", ending.kind.c_str(), ending.text.c_str(),
                static_cast<long long>(afterMs));
    return 0;
}
