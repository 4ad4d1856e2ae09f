#pragma once

// Asking a server about itself: its description document, then its greeting over a WebSocket.

#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/net_error.h"
#include "net/stop_flag.h"
#include "net/url.h"
#include "net/websocket.h"
#include "protocol/server_info.h"

namespace quorvan_net {

struct ServerDescription {
    Url endpoint;       // the WebSocket; path is the whole request path
    int maxMargin = 0;
};

// The description from an HTTP answer (throws NetError for a status or body that is wrong).
ServerDescription readDescription(const ServerLink& link, const HttpResponse& response);
ServerDescription fetchDescription(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                                   StopFlag stop = nullptr);

// A probe that keeps its WebSocket open, greeted (hello sent, welcome and devices read), for a
// stream to go on with.
struct OpenProbe {
    ServerDescription description;
    ServerInfo info;
    std::unique_ptr<WebSocket> socket;
};
// kOverlapped (opt-in) connects to the link's default WebSocket while the description is
// fetched, and keeps that connection when the description names the same endpoint (else it is
// closed and the named one connected): one round of connecting less on a distant server.
enum class ProbeOpening { kInTurn, kOverlapped };
OpenProbe probeServerOpen(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                          StopFlag stop = nullptr, ProbeOpening opening = ProbeOpening::kInTurn);

// A set stop flag ends the probe within a slice with the kStopped error.
ServerInfo probeServer(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs,
                       StopFlag stop = nullptr);

}  // namespace quorvan_net
