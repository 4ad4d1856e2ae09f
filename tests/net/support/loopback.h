#pragma once

#include <string>

namespace net_test {

// Polls until something accepts TCP on 127.0.0.1:port, at most timeoutMs.
bool waitForPort(int port, int timeoutMs = 10000);

// A TCP connection to 127.0.0.1:port (the caller closes it); -1 when it cannot be made.
int connectLoopback(int port);

// A socket listening on a free loopback port that nothing accepts from, so connections stay
// queued (up to `backlog`). Throws std::runtime_error when it cannot listen.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Raw socket helpers for scripted servers; every wait is bounded.
// Reads until the text contains `marker` (or the peer closes, or timeoutMs passes).
std::string readUntil(int fd, const std::string& marker, int timeoutMs = 5000);
// Reads exactly n bytes unless the peer closes or timeoutMs passes first.
std::string readExactly(int fd, std::size_t n, int timeoutMs = 5000);
bool sendText(int fd, const std::string& bytes);
// Waits until the peer closes the connection (or timeoutMs passes).
void waitForPeerClose(int fd, int timeoutMs = 5000);

}  // namespace net_test
