#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>

#include "support/server_stream.h"
#include "support/tls_server_stream.h"

namespace win_test {

// A server on 127.0.0.1 that plays a script on each accepted connection, one at a
// time. TLS servers finish the handshake first (a failed handshake skips the script).
// Stopped and joined on destruction.
class LoopbackServer {
public:
    using Script = std::function<void(ServerStream&)>;

    explicit LoopbackServer(Script script);
    LoopbackServer(Script script, const TlsIdentity& identity);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    bool stopping() const { return stop_.load(); }
    void record(const std::string& text);
    std::vector<std::string> records();

private:
    void listen();
    void run();
    void serve(SOCKET socket);

    Script script_;
    std::unique_ptr<TlsServerConfig> tls_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex recordsLock_;
    std::vector<std::string> records_;
    std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then released).
int closedPort();

}  // namespace win_test
