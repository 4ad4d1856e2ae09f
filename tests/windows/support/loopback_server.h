#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>

namespace win_test {

// Every wait of a server script ends after this long, so a broken case cannot hang.
const int kScriptLimitMs = 10000;

// The accepted side of one connection, plain or TLS. Reads give up when the client
// closes, the server stops, or kScriptLimitMs has passed.
class ServerStream {
public:
    ServerStream(SOCKET socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {}
    virtual ~ServerStream() = default;
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;
    bool sendText(const std::string& bytes);
    // Up to and including marker; "" when it never came.
    std::string readUntil(const std::string& marker);
    // Exactly n bytes; "" when they never came.
    std::string readExactly(std::size_t n);
    void waitForPeerClose();
    // The connection ends with a reset instead of an orderly close.
    void resetOnClose();

protected:
    // > 0 bytes read; 0 when the peer closed or failed; -1 when nothing came in a short wait.
    virtual int readSome(char* buffer, int capacity) = 0;
    virtual bool writeAll(const char* data, std::size_t size) = 0;

    const SOCKET socket_;
    const std::atomic<bool>& stop_;

private:
    bool fill(std::size_t wanted, const std::string& marker);
    std::string pending_;
};

struct TlsIdentity {
    std::vector<std::vector<unsigned char>> chain;  // DER, leaf first: what the server sends
    std::string keyPem;
};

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

    struct Tls;

private:
    void listen();
    void run();
    void serve(SOCKET socket);

    Script script_;
    std::unique_ptr<Tls> tls_;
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
