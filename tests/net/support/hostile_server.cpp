/*
 * Serves scripted answers, which may be well-formed or not, from a HostilePlan and records what
 * each client sent. Each connection reads a request header and records it as a visit under the
 * lock. A plain request gets the plan's description for a path ending in /iqd.json, and a 404
 * otherwise. An upgrade gets plan_.upgrade(key); after a 101, the plan's frames are sent and the
 * client's frames are recorded until the server stops or a read ends. visits() and received() work
 * on a copy taken under the same lock.
 */
#include "support/hostile_server.h"

#include "common/ws_upgrade_answer.h"
#include "support/loopback.h"
#include "support/ws_frames.h"

namespace net_test {

namespace {

// Long enough for any client of a test to speak, short enough to stop a test promptly.
const int kReadWaitMs = 5000;

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        // Any status not listed still gets a reason phrase, so the status line stays well-formed.
        default: return "Whatever";
    }
}

}  // namespace

HostilePlan HostilePlan::describing(const std::string& json) {
    HostilePlan plan;
    plan.description = descriptionAnswer(json);
    return plan;
}

std::string HostilePlan::httpAnswer(int status, const std::string& body, const std::string& fields) {
    // Content-Length comes from the actual body, and Connection: close tells the client that no
    // second request follows on this connection.
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string HostilePlan::descriptionAnswer(const std::string& json) {
    return httpAnswer(200, json, "Content-Type: application/json\r\n");
}

std::string HostilePlan::redirectAnswer(int status, const std::string& location) {
    return httpAnswer(status, "moved\n", "Location: " + location + "\r\n");
}

std::string HostilePlan::correctUpgrade(const std::string& key) {
    return test_common::upgradeAnswerTo("\r\nSec-WebSocket-Key: " + key + "\r\n");
}

HostileServer::HostileServer(HostilePlan plan)
    : plan_(std::move(plan)), server_([this](int fd) { serve(fd); }) {}

// Returns a copy, so callers such as received() can go through it without holding the lock while
// serve() appends.
std::vector<HostileVisit> HostileServer::visits() {
    std::lock_guard<std::mutex> hold(lock_);
    return visits_;
}

bool HostileServer::received(const std::string& text) {
    for (const HostileVisit& visit : visits()) {
        if (visit.request.find(text) != std::string::npos) return true;
        for (const std::string& frame : visit.frames)
            if (frame.find(text) != std::string::npos) return true;
    }
    return false;
}

void HostileServer::serve(int fd) {
    const std::string request = readUntil(fd, "\r\n\r\n", kReadWaitMs);
    std::size_t visit = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        visits_.push_back(HostileVisit{request, {}});
        // The index is kept rather than a reference, because a later visit's push_back may
        // reallocate visits_.
        visit = visits_.size() - 1;
    }
    const std::string key = test_common::upgradeKeyOf(request);
    if (key.empty()) {
        const std::string target = request.substr(0, request.find(" HTTP/"));
        // 9 is the length of "/iqd.json"; for example, the target "GET /x/iqd.json" ends with it
        // and gets the description.
        const bool description = target.size() >= 9 && target.compare(target.size() - 9, 9, "/iqd.json") == 0;
        // An empty request, where the client closed or the read timed out, gets no answer at all.
        if (!request.empty()) sendText(fd, description ? plan_.description : HostilePlan::httpAnswer(404, "not found\n"));
        return;
    }
    const std::string answer = plan_.upgrade(key);
    sendText(fd, answer);
    // rfind from position 0 tests for a prefix; any answer other than 101 ends the visit without
    // frames.
    if (answer.rfind("HTTP/1.1 101", 0) != 0) return;
    for (const std::string& frame : plan_.frames) sendText(fd, frame);
    while (!server_.stopping()) {
        const ClientFrame frame = readClientFrame(fd, kReadWaitMs);
        // An incomplete frame means the client closed or the read waited kReadWaitMs in vain,
        // which ends the loop.
        if (!frame.complete) return;
        std::lock_guard<std::mutex> hold(lock_);
        visits_[visit].frames.push_back(frame.payload);
    }
}

}  // namespace net_test
