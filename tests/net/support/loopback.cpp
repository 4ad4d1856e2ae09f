#include "support/loopback.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/poll_until.h"

namespace net_test {

namespace {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port goes in network byte order; the cast keeps only its low 16 bits.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 0 rather than a negative count, because poll treats a
    // negative timeout as waiting forever.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One read of whatever is there within the time left; false when closed or timed out.
bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd, POLLIN, 0};
    // Both a timeout (0) and a poll error (negative) end the read.
    if (::poll(&entry, 1, millisecondsLeft(deadline)) <= 0) return false;
    char buffer[65536];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // A recv of 0 is an orderly close by the peer, and is treated the same as an error.
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

bool waitForPort(int port, int timeoutMs) {
    // Each probe opens and closes its own socket, so the server under test sees one short-lived
    // connection per successful probe.
    const auto accepts = [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopbackAddress(port);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return up;
    };
    // Probes again every 20 ms until one connects or the deadline passes.
    return test_common::pollUntil(accepts, test_common::deadlineIn(std::chrono::milliseconds(timeoutMs)),
                                  std::chrono::milliseconds(20));
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

LoopbackListener::LoopbackListener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel pick a free port, and getsockname reads back which one; since
    // nothing calls accept, clients queue up to the backlog.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::string readUntil(int fd, const std::string& marker, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    // Stops as soon as the marker appears anywhere in the text; reads are not split at the marker,
    // so bytes after it may be returned too.
    while (text.find(marker) == std::string::npos && readSome(fd, text, deadline)) {
    }
    return text;
}

std::string readExactly(int fd, std::size_t n, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    while (text.size() < n) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, millisecondsLeft(deadline)) <= 0) break;
        char buffer[65536];
        // Never asks for more than is still missing, so bytes meant for the next read stay in the
        // socket.
        std::size_t want = std::min(sizeof buffer, n - text.size());
        ssize_t got = ::recv(fd, buffer, want, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

bool sendText(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE that
        // would kill the test process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void waitForPeerClose(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string ignored;
    while (readSome(fd, ignored, deadline)) ignored.clear();
}

}  // namespace net_test
