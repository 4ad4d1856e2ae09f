#pragma once

#include <map>
#include <string>

#include "net/connection.h"
#include "net/stop_flag.h"
#include "net/url.h"

namespace quorvan_net {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased; a repeated name keeps the last value
    std::string body;                            // after chunked decoding or Content-Length truncation
};

// One request on its own connection ("Connection: close"); every status is returned.
// A set stop flag ends it within a read slice (kStopped).
HttpResponse httpRequest(const Url& url, const std::string& method, const std::string& target,
                         const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop = nullptr);
// httpRequest, following one redirect to another scheme/host/port with the same base path.
HttpResponse httpFetch(const Url& url, const std::string& method, const std::string& target,
                       const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop = nullptr);

// Throws NetError unless the host, the path and the target hold only visible ASCII: whatever
// text an address came from, none of it may end a request line or add a header.
void checkRequestAddress(const Url& url, const std::string& target);

// The response half of httpRequest, on any connection whose request was just sent.
HttpResponse readHttpResponse(Connection& connection, int timeoutMs, StopFlag stop = nullptr);
// Status and fields of a response's header block (up to its blank line), body left empty.
HttpResponse parseResponseHead(const std::string& header);
std::string decodeChunkedBody(const std::string& raw);

}  // namespace quorvan_net
