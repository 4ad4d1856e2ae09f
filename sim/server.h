#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hub.h"

namespace quorvan_sim {

class ConsoleCommands;

struct ServerSettings {
    std::string listenAddress = "127.0.0.1";
    uint16_t port = 0;      // 0: a free port
    uint16_t altPort = 0;   // second listener, the target of description redirects
    bool tls = true;        // HTTPS and WSS on the same ports as plain HTTP and WS
    std::string certPem, keyPem;
    std::string basePath;   // prefix of every path, "" or "/something"
    std::string wsAdvert;   // the description's "ws"; empty: basePath + "/iq"
    int redirectCode = 0;   // 301, 302, 307 or 308: the description moves to the alt port
    int httpStatus = 0;     // non-zero: the description answers with this status
    std::string httpBody;   // non-empty: the description's body is this text instead
    int upgradeDelayMs = 0;
    int fragmentBytes = 0;  // non-zero: binary and text messages go out in frames this large
    int ioThreads = 1;
};

// The path a client derives from the description's "ws" member.
std::string webSocketPath(const std::string& wsAdvert);

// HTTP(S) and WebSocket front of the simulator, on Boost.Beast.
class Server {
public:
    Server(ServerSettings settings, Hub& hub, LineSink log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds both listeners and starts serving; throws when a port cannot be bound.
    void start();
    void stop();
    uint16_t port() const;
    uint16_t altPort() const;

    // The operator's commands that change the HTTP side at run time.
    void addCommands(ConsoleCommands& console);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvan_sim
