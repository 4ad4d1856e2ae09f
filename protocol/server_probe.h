#pragma once

// What a server says about itself: the description document and a probe's greeting.

#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/net_error.h"
#include "net/url.h"
#include "protocol/json_value.h"

namespace quorvan_net {

struct ServerDescription {
    Url endpoint;       // the WebSocket; path is the whole request path
    int maxMargin = 0;
};

struct Receiver {
    std::string serial;
    std::string name;
    int hwVer = 0;
    bool dualTuner = false;
    bool inUse = false;
    bool shared = false;
    bool running = false;
    std::vector<double> rates;
    double maxRate = 0;
};

struct ServerInfo {
    bool channels = false;
    int maxMargin = 0;
    std::vector<Receiver> receivers;
};

// The description from an HTTP answer (throws NetError for a status or body that is wrong).
ServerDescription readDescription(const ServerLink& link, const HttpResponse& response);
ServerDescription fetchDescription(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs);

std::vector<Receiver> readReceivers(const JsonValue& devicesMessage);

// A probe's progress through the server's greeting, one text message at a time.
struct ProbeProgress {
    ServerInfo info;
    bool welcomeSeen = false;
    bool devicesSeen = false;

    void take(const std::string& text);
    bool done() const { return welcomeSeen && devicesSeen; }
};

ServerInfo probeServer(const ServerLink& link, const std::string& pinnedFingerprint, int timeoutMs);

// The text a user sees for a failed probe ("Blocked by the server", "The server is full: …").
std::string probeFailureText(const NetError& error);

}  // namespace quorvan_net
