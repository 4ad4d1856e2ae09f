#pragma once

// A loopback server that says whatever a test wants in a server's name: a description, a
// redirect, a refusal, a broken or a correct WebSocket upgrade, then frames of the test's
// choosing. It writes down everything it receives, so a test can show what never reached it
// (a token, a request it must not see). Plays one connection at a time; stopped on destruction.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace net_test {

// One connection as the server saw it.
struct HostileVisit {
    std::string request;              // the request head, up to its blank line ("" if none came)
    std::vector<std::string> frames;  // payloads of the client's frames after an upgrade, unmasked
};

struct HostilePlan {
    // The whole answer to a request for ".../iqd.json" (see httpAnswer, descriptionAnswer).
    std::string description = httpAnswer(404, "not found\n");
    // The answer to an upgrade request, made from the client's Sec-WebSocket-Key; a correct one
    // unless the test chooses another (a refusal, a broken 101).
    std::function<std::string(const std::string& key)> upgrade = correctUpgrade;
    // Frames sent right after a 101 answer (serverFrame).
    std::vector<std::string> frames;

    // A plan that serves this description and the default upgrade.
    static HostilePlan describing(const std::string& json);

    static std::string httpAnswer(int status, const std::string& body, const std::string& fields = "");
    static std::string descriptionAnswer(const std::string& json);
    static std::string redirectAnswer(int status, const std::string& location);
    static std::string correctUpgrade(const std::string& key);
};

class HostileServer {
public:
    explicit HostileServer(HostilePlan plan);
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return server_.port(); }
    std::vector<HostileVisit> visits();
    // Whether any request or frame received so far holds `text`.
    bool received(const std::string& text);

private:
    void serve(int fd);

    const HostilePlan plan_;
    std::mutex lock_;
    std::vector<HostileVisit> visits_;
    ScriptedServer server_;  // last: its thread starts once the rest is ready, and stops first
};

}  // namespace net_test
