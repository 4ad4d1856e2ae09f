#include "client/server_probe.h"

#include <chrono>
#include <exception>
#include <future>

#include "client/peer_json.h"
#include "net/clean_text.h"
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

std::string streamAddressText(const Url& endpoint) {
    return std::string(endpoint.secure ? "wss://" : "ws://") + authority(endpoint) + endpoint.path;
}

// Why the description may not send us to `endpoint`, "" when it may. Whoever answers the
// description could name any address, so: never less protected than the link; and the link's
// token only to the link's own host, and on another port of it only over TLS, which
// authenticates that port as the same named server (in plain text any process there could
// be listening).
std::string endpointProblem(const ServerLink& link, const std::string& ws, const Url& endpoint) {
    if (!isVisibleAscii(ws) || !isVisibleAscii(endpoint.host) || !isVisibleAscii(endpoint.path))
        return "invalid character in the address";
    if (link.secure && !endpoint.secure) return "not encrypted like the link";
    if (link.token.empty()) return "";
    if (!equalIgnoringCase(endpoint.host, link.host)) return "the link's token goes only to " + hostText(link.host);
    if (endpoint.port != link.port && !endpoint.secure)
        return "the link's token goes unencrypted only to " + addressText(link.host, link.port);
    return "";
}

bool sameEndpoint(const Url& a, const Url& b) {
    return a.secure == b.secure && a.host == b.host && a.port == b.port && a.path == b.path;
}

// The guess's failure is no answer: the named endpoint is connected in turn and fails as it may.
std::unique_ptr<WebSocket> tryConnect(const Url& endpoint, const std::string& pin, int timeoutMs, StopFlag stop) {
    try {
        return wsConnect(endpoint, "", pin, timeoutMs, stop);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Where a server keeps its WebSocket unless its description says otherwise: under its base path.
Url guessedEndpoint(const ServerLink& link) {
    Url guess = link.toUrl();
    std::string base = link.path;
    while (!base.empty() && base.back() == '/') base.pop_back();
    guess.path = base + kDefaultWsPath;
    return guess;
}

void openOverlapped(const ServerLink& link, const std::string& pin, int timeoutMs, StopFlag stop, OpenProbe& probe) {
    const Url guess = guessedEndpoint(link);
    std::future<std::unique_ptr<WebSocket>> guessed =
        std::async(std::launch::async, tryConnect, guess, pin, timeoutMs, stop);
    try {
        probe.description = fetchDescription(link, pin, timeoutMs, stop);
    } catch (...) {
        if (std::unique_ptr<WebSocket> unused = guessed.get()) wsClose(*unused);
        throw;
    }
    std::unique_ptr<WebSocket> socket = guessed.get();
    if (socket && sameEndpoint(guess, probe.description.endpoint)) {
        probe.socket = std::move(socket);
        return;
    }
    if (socket) wsClose(*socket);
    probe.socket = wsConnect(probe.description.endpoint, "", pin, timeoutMs, stop);
}

}  // namespace

ServerDescription readDescription(const ServerLink& link, const HttpResponse& response) {
    if (response.status != 200)
        throw NetError("not a Quorvan server (iqd.json: HTTP " + std::to_string(response.status) + ")",
                       NetErrorKind::kProtocol);
    JsonValue document;
    const JsonParse parse = parseJsonDocument(response.body, document, kDescriptionLimits);
    refuseIfTooLarge(parse, kDescriptionName, response.body.size(), kDescriptionLimits);
    if (!parse || document.kind != JsonValue::kObject)
        throw NetError("not a Quorvan server (iqd.json is not JSON)", NetErrorKind::kProtocol);
    ServerDescription description;
    const std::string ws = stringMember(document, "ws");
    description.endpoint = endpointFrom(link, ws);
    if (const std::string problem = endpointProblem(link, ws, description.endpoint); !problem.empty()) {
        // A ws:// or wss:// text is shown as the server wrote it, since its host may be the fault.
        const bool named = startsWith(ws, "ws://") || startsWith(ws, "wss://");
        throw NetError("refused the server's stream address " +
                           cleanText(named ? ws : streamAddressText(description.endpoint)) + ": " + cleanText(problem),
                       NetErrorKind::kProtocol);
    }
    description.maxMargin = truncatedNumberMember(document, "max_margin");
    return description;
}

ServerDescription fetchDescription(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                                   StopFlag stop) {
    return readDescription(link,
                           httpFetch(link.toUrl(), "GET", kDescriptionTarget, pinnedFingerprint, timeoutMs, stop));
}

OpenProbe probeServerOpen(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                          StopFlag stop, ProbeOpening opening) {
    OpenProbe probe;
    if (opening == ProbeOpening::kOverlapped) {
        openOverlapped(link, pinnedFingerprint, timeoutMs, stop, probe);
    } else {
        probe.description = fetchDescription(link, pinnedFingerprint, timeoutMs, stop);
        probe.socket = wsConnect(probe.description.endpoint, "", pinnedFingerprint, timeoutMs, stop);
    }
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
        const std::string text(message.data.begin(), message.data.end());
        refuseIfTooLarge(progress.take(text), kMessageName, text.size(), kMessageLimits);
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
