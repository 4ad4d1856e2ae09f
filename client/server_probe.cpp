#include "client/server_probe.h"

#include <chrono>

#include "net/websocket.h"
#include "protocol/control_messages.h"

namespace quorvan_net {

namespace {

const char kDescriptionTarget[] = "/iqd.json";
const char kDefaultWsPath[] = "/iq";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A "ws://" or "wss://" address names the endpoint's host and port when its authority
// parses; its path is taken in any case.
void applyWsAddress(const std::string& ws, bool secure, Url& endpoint) {
    const std::string rest = ws.substr(secure ? 6 : 5);
    const size_t slash = rest.find('/');
    const std::string authorityText = rest.substr(0, slash);
    endpoint.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const Url parsed = parseUrl((secure ? "https://" : "http://") + authorityText);
    if (!parsed.host.empty() && parsed.port >= 1 && parsed.port <= 65535) {
        endpoint.secure = parsed.secure;
        endpoint.host = parsed.host;
        endpoint.port = parsed.port;
    }
}

Url endpointFrom(const ServerLink& link, const std::string& ws) {
    Url endpoint{link.secure, link.host, link.port, ""};
    if (startsWith(ws, "ws://")) {
        applyWsAddress(ws, false, endpoint);
    } else if (startsWith(ws, "wss://")) {
        applyWsAddress(ws, true, endpoint);
    } else if (ws.empty()) {
        endpoint.path = kDefaultWsPath;
    } else {
        endpoint.path = ws[0] == '/' ? ws : "/" + ws;
    }
    return endpoint;
}

}  // namespace

ServerDescription readDescription(const ServerLink& link, const HttpResponse& response) {
    if (response.status != 200)
        throw NetError("not a Quorvan server (iqd.json: HTTP " + std::to_string(response.status) + ")",
                       NetErrorKind::kProtocol);
    JsonValue document;
    if (!parseJsonDocument(response.body, document) || document.kind != JsonValue::kObject)
        throw NetError("not a Quorvan server (iqd.json is not JSON)", NetErrorKind::kProtocol);
    ServerDescription description;
    description.endpoint = endpointFrom(link, stringMember(document, "ws"));
    description.maxMargin = truncatedNumberMember(document, "max_margin");
    return description;
}

ServerDescription fetchDescription(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                                   StopFlag stop) {
    return readDescription(link,
                           httpFetch(link.toUrl(), "GET", kDescriptionTarget, pinnedFingerprint, timeoutMs, stop));
}

OpenProbe probeServerOpen(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                          StopFlag stop) {
    OpenProbe probe;
    probe.description = fetchDescription(link, pinnedFingerprint, timeoutMs, stop);
    probe.socket = wsConnect(probe.description.endpoint, "", pinnedFingerprint, timeoutMs, stop);
    WebSocket& socket = *probe.socket;
    wsSendText(socket, helloMessage(link.token));
    ProbeProgress progress;
    progress.info.maxMargin = probe.description.maxMargin;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!progress.done()) {
        throwIfStopped(stop);
        const int slice = sliceUntil(deadline);
        if (slice < 1) throw NetError("no answer from the server", NetErrorKind::kTimedOut);
        WsMessage message;
        if (!wsReceive(socket, message, slice) || message.binary) continue;
        progress.take(std::string(message.data.begin(), message.data.end()));
    }
    probe.info = std::move(progress.info);
    return probe;
}

ServerInfo probeServer(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop) {
    OpenProbe probe = probeServerOpen(link, pinnedFingerprint, timeoutMs, stop);
    wsClose(*probe.socket);
    return std::move(probe.info);
}


}  // namespace quorvan_net
