/*
 * Runs one background thread that accepts loopback connections and hands each to the script in
 * turn, closing it once the script returns. The thread polls the listening socket every 20 ms, so
 * the destructor's stop flag is seen within that time after the current script ends. Records sit
 * behind a mutex because scripts write them on the server thread while tests read them on their
 * own.
 */
#include "support/scripted_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net_test {

ScriptedServer::ScriptedServer(Script script, int backlog) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, backlog) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts only after the socket listens and port_ is set, because run reads both.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    // The destructor sets the flag first and then joins, so it waits for a script in progress to
    // finish; this is why scripts must be bounded in time.
    stop_.store(true);
    thread_.join();
    ::close(listenFd_);
}

void ScriptedServer::record(const std::string& text) {
    std::lock_guard<std::mutex> lock(recordsLock_);
    records_.push_back(text);
}

std::vector<std::string> ScriptedServer::records() {
    std::lock_guard<std::mutex> lock(recordsLock_);
    return records_;
}

void ScriptedServer::run() {
    while (!stop_.load()) {
        pollfd entry{listenFd_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // With no script, each connection is accepted and closed at once.
        if (script_) script_(fd);
        ::close(fd);
    }
}

}  // namespace net_test
