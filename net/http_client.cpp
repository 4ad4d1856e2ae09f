/*
 * A minimal HTTP/1.1 client over a Connection. httpFetch sends one request asking the server to
 * close afterwards, reads the response, and follows at most one redirect. readHttpResponse gathers
 * reads into a buffer capped at kResponseLimit until it finds the end of the headers. It then
 * reads on until Content-Length is met or the peer closes. parseResponseHead splits out the status
 * and lower-cased header names, and the body is then de-chunked or cut to Content-Length.
 * Addresses with characters that fail isVisibleAscii are refused before sending. TLS bytes on a
 * plain link become a hint to use the secure link, and a redirect from an encrypted to a plain
 * link is refused.
 */
#include "net/http_client.h"

#include <cctype>
#include <chrono>
#include <vector>

#include "net/clean_text.h"

namespace quorvan_net {

namespace {

const char kUserAgent[] = "Quorvan-Net/1.0";
const std::size_t kReadSize = 16384;
// 32 MiB, the most a response may hold in memory before it is refused.
const std::size_t kResponseLimit = 33554432;

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Content-Length after "\r\ncontent-length:" in the lower-cased header block; -1 when absent.
long long findContentLength(const std::string& header) {
    const std::string key = "\r\ncontent-length:";
    // The key starts with CRLF, so it only matches at the start of a header line. Lower-casing
    // makes the name match in any case, and positions carry over to header because lower-casing
    // keeps the length.
    std::size_t at = lowerCase(header).find(key);
    if (at == std::string::npos) return -1;
    std::size_t pos = at + key.size();
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) ++pos;
    unsigned long long value = 0;
    while (pos < header.size() && std::isdigit(static_cast<unsigned char>(header[pos]))) {
        // Anything beyond the response limit can never be complete; stop growing there.
        if (value <= kResponseLimit) value = value * 10 + static_cast<unsigned>(header[pos] - '0');
        ++pos;
    }
    // Example: "Content-Length: 12" gives 12; a header with no digits after the colon gives 0, not
    // -1.
    return static_cast<long long>(value);
}

// Signed decimal number at pos, 0 when there are no digits.
int parseStatusNumber(const std::string& line, std::size_t pos) {
    bool negative = false;
    if (pos < line.size() && (line[pos] == '-' || line[pos] == '+')) {
        negative = line[pos] == '-';
        ++pos;
    }
    long long value = 0;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
        // Once the value reaches 100000000 further digits are skipped, so it stays within int.
        if (value < 100000000) value = value * 10 + (line[pos] - '0');
        ++pos;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

HttpResponse parseResponseHead(const std::string& header) {
    HttpResponse response;
    std::size_t lineEnd = header.find("\r\n");
    std::string statusLine = header.substr(0, lineEnd);
    std::size_t blank = statusLine.find(' ');
    if (blank == std::string::npos) throw NetError("malformed HTTP status line", NetErrorKind::kProtocol);
    // Example: for "HTTP/1.1 200 OK" the first blank is at index 8, and the number read from index
    // 9 is 200.
    response.status = parseStatusNumber(statusLine, blank + 1);

    // A head without any CRLF is a status line alone, and no header lines are read.
    std::size_t pos = lineEnd == std::string::npos ? header.size() : lineEnd + 2;
    while (pos < header.size()) {
        std::size_t end = header.find("\r\n", pos);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Names are trimmed and lower-cased for lookup; a repeated name keeps its last value,
            // and lines without a colon are dropped.
            response.headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        pos = end + 2;
    }
    return response;
}

namespace {

std::string requestText(const Url& url, const std::string& method, const std::string& target) {
    checkRequestAddress(url, target);
    // The request asks the server to close the connection, so readHttpResponse can take the peer
    // closing as the end of a body without Content-Length.
    return method + " " + url.path + target + " HTTP/1.1\r\n" + "Host: " + authority(url) + "\r\n" +
           "User-Agent: " + kUserAgent + "\r\n" + "Accept: application/json\r\n" + "Connection: close\r\n" + "\r\n";
}

const char kAnsweredInTls[] = "malformed HTTP response: the server answered in TLS";

// A TLS record (an alert or a handshake) where an HTTP status line belongs.
bool startsLikeTls(const std::string& buffer) {
    // 0x15 and 0x16 are the TLS alert and handshake record types, and 0x03 is the major version
    // byte that follows them.
    return buffer.size() >= 2 && (buffer[0] == '\x15' || buffer[0] == '\x16') && buffer[1] == '\x03';
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 307 || status == 308; }

}  // namespace

void checkRequestAddress(const Url& url, const std::string& target) {
    // Host, path and target must all pass isVisibleAscii or nothing is sent; the error text is
    // cleaned because it repeats the peer's address.
    if (isVisibleAscii(url.host) && isVisibleAscii(url.path) && isVisibleAscii(target)) return;
    throw NetError("refused to send a request for " + cleanText(linkText(url) + target) +
                       ": invalid character in the address",
                   NetErrorKind::kProtocol);
}

// Example: "5\r\nhello\r\n0\r\n\r\n" yields "hello": size 5, data from index 3, the next size line
// at 10, and its size of 0 ends the body.
std::string decodeChunkedBody(const std::string& raw) {
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t lineEnd = raw.find("\r\n", pos);
        if (lineEnd == std::string::npos) break;
        std::size_t size = 0;
        bool tooLarge = false;
        // The size is read as hex up to the first non-hex character, so any chunk extension after
        // it is ignored.
        for (std::size_t i = pos; i < raw.size() && hexDigitValue(raw[i]) >= 0; ++i) {
            // Once size exceeds a sixteenth of the raw length, one more digit would make it longer
            // than the whole text, so accumulation stops before it could overflow.
            if (size > (raw.size() >> 4)) tooLarge = true;  // cannot be present anyway
            if (!tooLarge) size = size * 16 + static_cast<std::size_t>(hexDigitValue(raw[i]));
        }
        // A chunk of size 0 ends the body, and any trailers after it are ignored.
        if (size == 0 && !tooLarge) break;
        std::size_t dataStart = lineEnd + 2;
        std::size_t available = raw.size() - dataStart;
        // A chunk cut short keeps whatever arrived and ends the decoding.
        if (tooLarge || size > available) {
            out.append(raw, dataStart, available);
            break;
        }
        out.append(raw, dataStart, size);
        pos = dataStart + size + 2;
    }
    return out;
}

HttpResponse readHttpResponse(Connection& connection, int timeoutMs, StopFlag stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buffer;
    std::vector<char> chunk(kReadSize);
    std::size_t headerEnd = std::string::npos;
    long long contentLength = -1;
    for (;;) {
        throwIfStopped(stop);
        if (std::chrono::steady_clock::now() > deadline) throw NetError("timed out reading response", NetErrorKind::kTimedOut);
        std::size_t got = 0;
        try {
            // Each receive waits one stop slice, so the stop flag and the deadline are checked at
            // least that often.
            got = connection.receive(chunk.data(), chunk.size(), kStopSliceMs);
        } catch (const NetError&) {
            // An error after the headers ends the body, which is how a response without
            // Content-Length finishes on a closed connection; before the headers it makes the
            // response malformed.
            if (headerEnd != std::string::npos) break;
            throw NetError(startsLikeTls(buffer) ? kAnsweredInTls : "malformed HTTP response", NetErrorKind::kProtocol);
        }
        const std::size_t searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;  // the marker may straddle reads
        buffer.append(chunk.data(), got);
        // Checked only until the headers are found, so body bytes that happen to look like TLS are
        // kept.
        if (headerEnd == std::string::npos && startsLikeTls(buffer)) throw NetError(kAnsweredInTls, NetErrorKind::kProtocol);
        if (buffer.size() > kResponseLimit) throw NetError("response too large", NetErrorKind::kProtocol);
        if (headerEnd == std::string::npos) {
            headerEnd = buffer.find("\r\n\r\n", searchFrom);
            if (headerEnd != std::string::npos) contentLength = findContentLength(buffer.substr(0, headerEnd));
        }
        // Example: headers ending at index 100 with Content-Length 50 stop the reading once the
        // buffer holds 154 bytes.
        if (headerEnd != std::string::npos && contentLength >= 0 &&
            buffer.size() >= headerEnd + 4 + static_cast<unsigned long long>(contentLength))
            break;
    }

    HttpResponse response = parseResponseHead(buffer.substr(0, headerEnd));
    response.body = buffer.substr(headerEnd + 4);
    auto encoding = response.headers.find("transfer-encoding");
    // Chunked decoding applies whenever the header names it, even when Content-Length is also
    // present.
    if (encoding != response.headers.end() && lowerCase(encoding->second).find("chunked") != std::string::npos) {
        response.body = decodeChunkedBody(response.body);
    } else if (contentLength >= 0 && response.body.size() > static_cast<unsigned long long>(contentLength)) {
        // Bytes beyond the declared length are dropped.
        response.body.resize(static_cast<std::size_t>(contentLength));
    }
    return response;
}

HttpResponse httpRequest(const Url& url, const std::string& method, const std::string& target,
                         const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop) {
    const std::string request = requestText(url, method, target);
    auto connection = openConnection(url.host, url.port, url.secure, pinnedFingerprint, timeoutMs, stop);
    connection->sendAll(request.data(), request.size());
    try {
        return readHttpResponse(*connection, timeoutMs, stop);
    } catch (const NetError& error) {
        // Only the exact TLS-answer error on a plain link is rewritten, to suggest the same host,
        // port and path with encryption; every other error propagates unchanged.
        if (url.secure || std::string(error.what()) != kAnsweredInTls) throw;
        throw NetError(std::string(kAnsweredInTls) + ": try " + linkText(Url{true, url.host, url.port, url.path}),
                       NetErrorKind::kProtocol);
    }
}

HttpResponse httpFetch(const Url& url, const std::string& method, const std::string& target,
                       const std::string& pinnedFingerprint, int timeoutMs, StopFlag stop) {
    HttpResponse response = httpRequest(url, method, target, pinnedFingerprint, timeoutMs, stop);
    // A redirect without a usable Location is returned as it came.
    if (!isRedirect(response.status)) return response;
    auto location = response.headers.find("location");
    if (location == response.headers.end()) return response;
    Url next = parseUrl(location->second);
    if (!next.valid()) return response;
    // Whoever can answer the plain leg could say anything in the server's name.
    if (url.secure && !next.secure)
        throw NetError("refused the server's redirect to " + cleanText(location->second) + ": not encrypted like the link",
                       NetErrorKind::kProtocol);
    // Only scheme, host and port move; the server's base path stays ours.
    next.path = url.path;
    // The answer to this second request is returned even if it redirects again.
    return httpRequest(next, method, target, pinnedFingerprint, timeoutMs, stop);
}

}  // namespace quorvan_net
