// A description document against the links that fetched it: wherever its "ws" member points,
// the endpoint is never less protected than the link, a token stays on the link's host (on
// another port only over TLS), and nothing in the endpoint could add to a request.
// Input: a link on the first line, the description's body after it.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/server_probe.h"

namespace {

using quorvan_net::ServerLink;
using quorvan_net::Url;

bool sameHost(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void checkEndpoint(const ServerLink& link, const std::string& body) {
    quorvan_net::HttpResponse response;
    response.status = 200;
    response.body = body;
    Url endpoint;
    try {
        endpoint = quorvan_net::readDescription(link, response).endpoint;
    } catch (const quorvan_net::NetError&) {
        return;  // not a description, or one whose endpoint was refused
    }
    if (!endpoint.valid() || endpoint.path.empty() || endpoint.path[0] != '/') std::abort();
    if (link.secure && !endpoint.secure) std::abort();
    if (!link.token.empty()) {
        if (!sameHost(endpoint.host, link.host)) std::abort();
        if (endpoint.port != link.port && !endpoint.secure) std::abort();
    }
    if (!quorvan_net::isVisibleAscii(endpoint.host) || !quorvan_net::isVisibleAscii(endpoint.path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string body = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);
    if (lineEnd != std::string::npos) {
        const ServerLink link = quorvan_net::parseServerLink(input.substr(0, lineEnd));
        if (link.valid()) checkEndpoint(link, body);
    }
    // Each kind of link, with and without a token, reads the same body.
    for (bool secure : {false, true}) {
        for (const char* token : {"", "SECRET"}) {
            checkEndpoint(ServerLink{secure, "Radio.Example", 8073, "", token}, body);
            checkEndpoint(ServerLink{secure, "::1", secure ? 443 : 80, "/base", token}, body);
        }
    }
    return 0;
}
