#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net_test {

// A loopback server that plays a script on each accepted connection, one
// connection at a time, for what real servers never do. Stopped and joined on
// destruction; every script must be bounded in time (the loopback helpers are).
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;

    explicit ScriptedServer(Script script, int backlog = 8);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    bool stopping() const { return stop_.load(); }
    // What the script recorded (e.g. the request it read), in connection order.
    void record(const std::string& text);
    std::vector<std::string> records();

private:
    void run();

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex recordsLock_;
    std::vector<std::string> records_;
    std::thread thread_;
};

}  // namespace net_test
