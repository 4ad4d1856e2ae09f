#include "support/loopback_server.h"

#include <stdexcept>

#include <ws2tcpip.h>

namespace win_test {

namespace {

// How long the server waits for a connection before it looks at the stop flag again.
const int kAcceptWaitMs = 50;

}  // namespace

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) { listen(); }

LoopbackServer::LoopbackServer(Script script, const TlsIdentity& identity)
    : script_(std::move(script)), tls_(std::make_unique<TlsServerConfig>(identity)) {
    listen();
}

LoopbackServer::~LoopbackServer() {
    // The join returns once run() sees the flag, which it checks between connections. A script
    // still running keeps the join waiting until it returns.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    ::closesocket(listener_);
    // Balances the WSAStartup in listen(). A constructor that threw never reaches this destructor,
    // which is why listen() cleans up on its own failure path.
    WSACleanup();
}

void LoopbackServer::listen() {
    // Our own reference: the transport under test starts Winsock by itself.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("test server: no Winsock");
    // The zeroed address has port 0, so the system picks a free port, and getsockname reads the
    // chosen port back into the same struct.
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        WSACleanup();
        throw std::runtime_error("test server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after port_ is set, so port() is valid as soon as the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
}

// Called from scripts on the server thread and read by tests on another thread, hence the lock.
void LoopbackServer::record(const std::string& text) {
    std::lock_guard<std::mutex> lock(recordsLock_);
    records_.push_back(text);
}

std::vector<std::string> LoopbackServer::records() {
    std::lock_guard<std::mutex> lock(recordsLock_);
    // Returns a copy, so the caller can read it while the server keeps recording.
    return records_;
}

void LoopbackServer::run() {
    while (!stop_.load()) {
        if (!readable(listener_, kAcceptWaitMs)) continue;
        SOCKET socket = ::accept(listener_, nullptr, nullptr);
        // A failed accept is skipped and the loop waits again.
        if (socket == INVALID_SOCKET) continue;
        // Serving on this thread means a second client waits in the backlog until the current
        // script returns and its socket is closed.
        serve(socket);
        ::closesocket(socket);
    }
}

void LoopbackServer::serve(SOCKET socket) {
    if (!tls_) {
        PlainStream stream(socket, stop_);
        if (script_) script_(stream);
        return;
    }
    TlsStream stream(socket, stop_, *tls_);
    // A failed handshake is recorded and the script is skipped, so tests learn of it through
    // records().
    if (!stream.handshake()) {
        record("handshake failed");
        return;
    }
    if (script_) script_(stream);
}

// Binds port 0 to learn a free port, then closes the socket without ever listening, so connections
// to the port are expected to be refused. It returns 0 when Winsock cannot start or the bind or
// lookup fails.
int closedPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::closesocket(socket);
    WSACleanup();
    return port;
}

}  // namespace win_test
