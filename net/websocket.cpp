/*
 * Implements a client WebSocket on top of a Connection. wsConnect sends the HTTP upgrade, checks
 * the 101 answer against the key it sent, and hands any bytes after that answer to the new
 * WebSocket as its first received data. wsReceive reads into rxBuffer and takeMessage cuts frames
 * out of it: it joins fragments, answers pings and turns a close frame into ClosedError. Outgoing
 * frames are masked by wsClientFrame and sent through sendFrame. The closeSent flag is shared by
 * wsClose and handleClose, so at most one close frame goes out. A refused upgrade becomes an error
 * built from its status and a bounded piece of its body.
 */
#include "net/websocket.h"

#include <cctype>
#include <chrono>
#include <cstring>

#include "net/clean_text.h"
#include "net/http_client.h"
#include "net/mbedtls_compat.h"
#include "net/random_source.h"

namespace quorvan_net {

namespace {

using Clock = std::chrono::steady_clock;

const char kUserAgent[] = "Quorvan-Net/1.0";
// wsConnect checks this before each read, so the collected answer may pass it by up to one read of
// kUpgradeReadSize bytes.
const std::size_t kUpgradeAnswerLimit = 65536;
const std::size_t kUpgradeReadSize = 4096;
// Four extra reads of 250 ms bound the wait for a refusal's body to about one second.
const int kRefusalReadWaitMs = 250;
const int kRefusalExtraReads = 4;
// Extra reads stop once the detail holds more than this many bytes; only kRefusalDetailShown of
// them are kept.
const std::size_t kRefusalDetailWanted = 511;
const std::size_t kRefusalDetailShown = 200;
const uint64_t kFrameLimit = 16777216;
const std::size_t kMessageLimit = 16777216;
const std::size_t kMessageReadSize = 65536;
const int kCloseCodeNone = 1005;
const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

std::string upgradeKey() {
    unsigned char raw[16];
    // Sixteen random bytes, as RFC 6455 asks of a key; base64 makes them 24 characters, which fits
    // in the 32-byte buffer.
    for (unsigned char& byte : raw) byte = static_cast<unsigned char>(threadRandom() & 0xff);
    unsigned char encoded[32];
    std::size_t length = 0;
    mbedtls_base64_encode(encoded, sizeof encoded, &length, raw, sizeof raw);
    return std::string(reinterpret_cast<const char*>(encoded), length);
}

// Reads the digits after the first space: "HTTP/1.1 101 Switching Protocols" gives 101. No digits,
// or no space, gives 0.
int statusOf(const std::string& header) {
    std::size_t blank = header.find(' ');
    if (blank == std::string::npos) return 0;
    int status = 0;
    for (std::size_t i = blank + 1; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
        // Digits stop counting once the value reaches 100000000, so a long digit run cannot
        // overflow int; such a status is never 101.
        if (status < 100000000) status = status * 10 + (header[i] - '0');
    }
    return status;
}

// The body of a refusal, read a little further so the server's reason is complete.
std::string refusalDetail(Connection& connection, std::string detail, StopFlag stop) {
    char chunk[kUpgradeReadSize];
    for (int read = 0; read < kRefusalExtraReads && detail.size() <= kRefusalDetailWanted; ++read) {
        if (stopRequested(stop)) break;
        std::size_t got = 0;
        try {
            // Each read waits at most kRefusalReadWaitMs. A network error ends the collection,
            // because the refusal itself is what gets reported.
            got = connection.receive(chunk, sizeof chunk, kRefusalReadWaitMs);
        } catch (const NetError&) {
            break;
        }
        if (got == 0) break;
        detail.append(chunk, got);
    }
    while (!detail.empty() && (detail.back() == '\r' || detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    // The trailing CR, LF and space characters are stripped before the cut to 200 bytes, so the
    // shown text does not end in line breaks.
    if (detail.size() > kRefusalDetailShown) detail.resize(kRefusalDetailShown);
    return detail;
}

// A web page's markup is no reason a user can read.
bool looksLikeMarkup(const std::string& text) {
    // A '<' counts only when followed by a letter, '!', '/' or '?': "a < b" passes, "<html>" and
    // "<!DOCTYPE" do not.
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (std::isalpha(static_cast<unsigned char>(next)) || next == '!' || next == '/' || next == '?') return true;
    }
    return false;
}

std::string refusalText(int status, const std::string& detail) {
    std::string text = "server refused the stream (HTTP " + std::to_string(status) + ")";
    // A web server without the stream behind it: a page, or "not found".
    if (status == 404 || status == 200) return text + ": not a Quorvan server, or it does not offer streaming";
    // The server's text is shown only after cleanText; markup is dropped and leaves just the
    // status.
    if (!detail.empty() && !looksLikeMarkup(detail)) text += ": " + cleanText(detail);
    return text;
}

// Whether a comma-separated field value lists `token` (compared without regard to case).
bool listsToken(const std::string& value, const std::string& token) {
    std::size_t start = 0;
    // Using <= also visits the empty item after a trailing comma. The loop ends because start
    // becomes size + 1 after the last item. "keep-alive, Upgrade" lists "upgrade".
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (equalIgnoringCase(trim(value.substr(start, end - start)), token)) return true;
        start = end + 1;
    }
    return false;
}

std::string field(const HttpResponse& head, const char* name) {
    const auto found = head.headers.find(name);
    return found == head.headers.end() ? "" : found->second;
}

// Why a 101 answer is not the upgrade RFC 6455 asks for, "" when it is: anything else may be a
// proxy or a server that did not understand the request, and frames on it mean nothing.
std::string upgradeAnswerProblem(const std::string& header, const std::string& key) {
    // Byte 12 must end the status code, so "HTTP/1.1 1010" is refused while "HTTP/1.1 101
    // Switching" and a bare "HTTP/1.1 101" are accepted.
    if (header.rfind("HTTP/1.1 101", 0) != 0 || (header.size() > 12 && header[12] != ' ' && header[12] != '\r'))
        return "its status line is not HTTP/1.1 101";
    const HttpResponse head = parseResponseHead(header);
    if (!equalIgnoringCase(field(head, "upgrade"), "websocket")) return "no Upgrade: websocket";
    if (!listsToken(field(head, "connection"), "upgrade")) return "no Connection: Upgrade";
    const std::string accept = field(head, "sec-websocket-accept");
    if (accept.empty()) return "no Sec-WebSocket-Accept";
    // The accept value must equal the one derived from the key this request sent, so a cached or
    // foreign 101 fails here.
    if (accept != wsAcceptValue(key)) return "wrong Sec-WebSocket-Accept";
    return "";
}

void sendFrame(WebSocket& socket, int opcode, const uint8_t* payload, std::size_t size) {
    std::vector<uint8_t> frame = wsClientFrame(opcode, payload, size);
    socket.connection->sendAll(frame.data(), frame.size());
}

[[noreturn]] void handleClose(WebSocket& socket, const std::vector<uint8_t>& payload) {
    int code = kCloseCodeNone;
    std::string reason;
    if (payload.size() >= 2) {
        // The close code is the first two payload bytes, big-endian: 0x03 0xE8 gives 1000. A
        // payload without them leaves 1005.
        code = (payload[0] << 8) | payload[1];
        reason.assign(payload.begin() + 2, payload.end());
    }
    if (!socket.closeSent) {
        socket.closeSent = true;
        try {
            // Only the two code bytes are echoed back, not the reason. A send error is swallowed
            // so that the ClosedError below is always thrown.
            sendFrame(socket, kClose, payload.data(), payload.size() >= 2 ? 2 : 0);
        } catch (const NetError&) {
            // The server is leaving anyway.
        }
    }
    throw ClosedError(reason.empty() ? "server closed the connection" : cleanText(reason), code);
}

void copyPayload(std::vector<uint8_t>& to, const uint8_t* body, std::size_t size, const uint8_t* mask) {
    to.assign(body, body + size);
    if (mask == nullptr) return;
    // A masked frame's payload is XORed with the four mask bytes in turn: byte 5 uses mask[1].
    for (std::size_t i = 0; i < size; ++i) to[i] ^= mask[i % 4];
}

// Takes frames from the buffered bytes until a message is complete (true) or
// the bytes run out (false); an incomplete frame stays where it is.
bool takeMessage(WebSocket& socket, WsMessage& message) {
    for (;;) {
        // Unparsed bytes are [rxConsumed, rxFilled). The cursor moves only after a whole frame is
        // present, so the next call resumes at the same header.
        const uint8_t* data = socket.rxBuffer.data() + socket.rxConsumed;
        const std::size_t available = socket.rxFilled - socket.rxConsumed;
        if (available < 2) return false;
        const bool fin = (data[0] & 0x80) != 0;
        const int opcode = data[0] & 0x0f;
        const bool masked = (data[1] & 0x80) != 0;
        uint64_t length = data[1] & 0x7f;
        std::size_t headerSize = 2;
        if (length == 126) {
            if (available < 4) return false;
            length = (static_cast<uint64_t>(data[2]) << 8) | data[3];
            headerSize = 4;
        } else if (length == 127) {
            if (available < 10) return false;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | data[i];
            // Only 64-bit lengths are checked against kFrameLimit; a 16-bit length is at most
            // 65535.
            if (length > kFrameLimit) throw NetError("oversized WebSocket frame", NetErrorKind::kProtocol);
            headerSize = 10;
        }
        const std::size_t maskOffset = headerSize;
        if (masked) headerSize += 4;
        // The second comparison subtracts instead of adding, so a huge 64-bit length cannot wrap
        // the sum.
        if (available < headerSize || available - headerSize < length) return false;

        const uint8_t* body = data + headerSize;
        const uint8_t* mask = masked ? data + maskOffset : nullptr;
        // The frame is consumed before it is handled. A ping whose pong fails to send, or a close,
        // is therefore not processed again.
        socket.rxConsumed += headerSize + static_cast<std::size_t>(length);
        // A single unfragmented text or binary frame skips the fragments buffer.
        if (fin && (opcode == kText || opcode == kBinary)) {
            // Straight into the caller's buffer, whose capacity the caller may reuse.
            copyPayload(message.data, body, static_cast<std::size_t>(length), mask);
            message.binary = opcode == kBinary;
            return true;
        }
        std::vector<uint8_t> payload;
        copyPayload(payload, body, static_cast<std::size_t>(length), mask);

        switch (opcode) {
            case kContinuation:
                // Only continuations are checked against kMessageLimit; the first fragment is
                // bounded by kFrameLimit.
                if (socket.fragments.size() + payload.size() > kMessageLimit)
                    throw NetError("oversized WebSocket message", NetErrorKind::kProtocol);
                socket.fragments.insert(socket.fragments.end(), payload.begin(), payload.end());
                if (fin) {
                    message.binary = socket.fragmentsBinary;
                    // Swapping hands over the assembled bytes without copying. clear() empties
                    // whatever the caller's old buffer held, ready for the next message.
                    message.data.swap(socket.fragments);
                    socket.fragments.clear();
                    return true;
                }
                break;
            case kText:
            case kBinary:
                // A non-final text or binary frame starts a new fragmented message. Swapping
                // replaces any fragments still held from before.
                socket.fragmentsBinary = opcode == kBinary;
                socket.fragments.swap(payload);
                break;
            case kClose:
                // handleClose never returns, so control cannot fall through into the ping case.
                handleClose(socket, payload);
            case kPing:
                // A ping is answered with a pong carrying the same payload, and reading continues
                // for a data message.
                sendFrame(socket, kPong, payload.data(), payload.size());
                break;
            case kPong:
                break;
            default:
                throw NetError("unknown WebSocket opcode", NetErrorKind::kProtocol);
        }
    }
}

}  // namespace

// rxFilled starts at the size of initialBytes, so frames that arrived with the upgrade answer are
// parsed before any read.
WebSocket::WebSocket(std::unique_ptr<Connection> ownedConnection, std::vector<uint8_t> initialBytes)
    : connection(std::move(ownedConnection)), rxBuffer(std::move(initialBytes)), rxFilled(rxBuffer.size()) {}

std::vector<uint8_t> wsClientFrame(int opcode, const uint8_t* payload, std::size_t size) {
    std::vector<uint8_t> frame;
    // Fourteen bytes is the largest client header: 2 bytes, 8 for a 64-bit length and 4 for the
    // mask.
    frame.reserve(size + 14);
    frame.push_back(static_cast<uint8_t>(0x80 | opcode));
    if (size < 126) {
        // 0x80 sets the mask bit that every client frame carries. The codes 0xFE and 0xFF below
        // are that bit with 126 and 127: a 200-byte payload gets 0xFE 0x00 0xC8.
        frame.push_back(static_cast<uint8_t>(0x80 | size));
    } else if (size < 65536) {
        frame.push_back(0xFE);
        frame.push_back(static_cast<uint8_t>(size >> 8));
        frame.push_back(static_cast<uint8_t>(size));
    } else {
        frame.push_back(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(static_cast<uint64_t>(size) >> shift));
    }
    // A fresh mask from threadRandom for each frame; its four bytes are stored little end first
    // and applied in that order.
    uint32_t mask = threadRandom();
    uint8_t maskBytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                            static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    frame.insert(frame.end(), maskBytes, maskBytes + 4);
    for (std::size_t i = 0; i < size; ++i) frame.push_back(payload[i] ^ maskBytes[i % 4]);
    return frame;
}

std::string wsAcceptValue(const std::string& key) {
    const std::string keyed = key + kAcceptGuid;
    unsigned char digest[20];
    // A failed hash gives "", which upgradeAnswerProblem never matches against a non-empty header
    // value.
    if (tls_compat::sha1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest) != 0) return "";
    unsigned char encoded[32];
    std::size_t length = 0;
    // The 20-byte digest encodes to 28 base64 characters, within the 32-byte buffer.
    mbedtls_base64_encode(encoded, sizeof encoded, &length, digest, sizeof digest);
    return std::string(reinterpret_cast<const char*>(encoded), length);
}

std::unique_ptr<WebSocket> wsConnect(const Url& url, const std::string& target, const std::string& pinnedFingerprint,
                                     int timeoutMs, StopFlag stop) {
    // The address and target are checked before any connection is opened.
    checkRequestAddress(url, target);
    auto connection = openConnection(url.host, url.port, url.secure, pinnedFingerprint, timeoutMs, stop);
    // An address without a path upgrades the server's root; an empty request target is not HTTP.
    std::string requestPath = url.path + target;
    if (requestPath.empty()) requestPath = "/";
    const std::string key = upgradeKey();
    std::string request = "GET " + requestPath + " HTTP/1.1\r\n" + "Host: " + authority(url) + "\r\n" +
                          "Upgrade: websocket\r\n" + "Connection: Upgrade\r\n" + "Sec-WebSocket-Key: " + key +
                          "\r\n" + "Sec-WebSocket-Version: 13\r\n" + "User-Agent: " + kUserAgent + "\r\n" + "\r\n";
    // The whole request is sent before any answer is read; the key is kept to check
    // Sec-WebSocket-Accept later.
    connection->sendAll(request.data(), request.size());

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    std::size_t headerEnd;
    char chunk[kUpgradeReadSize];
    while ((headerEnd = answer.find("\r\n\r\n")) == std::string::npos) {
        throwIfStopped(stop);
        if (Clock::now() > deadline)
            throw NetError("timed out waiting for the WebSocket upgrade", NetErrorKind::kTimedOut);
        if (answer.size() > kUpgradeAnswerLimit)
            throw NetError("oversized HTTP response to the WebSocket upgrade", NetErrorKind::kProtocol);
        // Reads last at most kStopSliceMs, so the stop flag and the deadline are checked between
        // short waits rather than after one long one.
        std::size_t got = connection->receive(chunk, sizeof chunk, kStopSliceMs);
        answer.append(chunk, got);
    }

    const std::string header = answer.substr(0, headerEnd);
    const int status = statusOf(header);
    // Whatever followed the blank line is either a refusal's body or the first frames of the
    // stream.
    std::string rest = answer.substr(headerEnd + 4);
    if (status != 101) {
        // Only a 101 status reaches the header checks below; any other status is reported with the
        // server's reason.
        throw NetError(refusalText(status, refusalDetail(*connection, rest, stop)), NetErrorKind::kProtocol);
    }
    if (const std::string problem = upgradeAnswerProblem(header, key); !problem.empty())
        throw NetError("the server's WebSocket answer is not RFC 6455: " + problem, NetErrorKind::kProtocol);
    // Frames may arrive together with the answer; they are the first bytes of the stream.
    return std::make_unique<WebSocket>(std::move(connection), std::vector<uint8_t>(rest.begin(), rest.end()));
}

namespace {

// Moves an incomplete frame to the front and leaves room for one more read after it.
void makeReadRoom(WebSocket& socket) {
    // Compaction happens only when something was consumed. The memmove keeps a partial frame, for
    // example 3 of 10 header bytes, at the front of the buffer.
    if (socket.rxConsumed > 0) {
        const std::size_t kept = socket.rxFilled - socket.rxConsumed;
        if (kept > 0) std::memmove(socket.rxBuffer.data(), socket.rxBuffer.data() + socket.rxConsumed, kept);
        socket.rxFilled = kept;
        socket.rxConsumed = 0;
    }
    // After this there are always at least kMessageReadSize free bytes past rxFilled; the buffer
    // grows only as large frames need.
    if (socket.rxBuffer.size() - socket.rxFilled < kMessageReadSize)
        socket.rxBuffer.resize(socket.rxFilled + kMessageReadSize);
}

}  // namespace

bool wsReceive(WebSocket& socket, WsMessage& message, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Parsing comes before reading, so messages already buffered are returned without waiting
        // on the connection.
        if (takeMessage(socket, message)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The time left is worked out again on each turn, so pings and partial frames cannot
        // stretch the wait beyond timeoutMs in total.
        if (left <= 0) return false;
        makeReadRoom(socket);
        uint8_t* space = socket.rxBuffer.data() + socket.rxFilled;
        std::size_t got = socket.connection->receive(space, socket.rxBuffer.size() - socket.rxFilled, static_cast<int>(left));
        // A read that brings no bytes ends the call with false, even if time is left.
        if (got == 0) return false;
        socket.rxFilled += got;
    }
}

void wsSendText(WebSocket& socket, const std::string& text) {
    sendFrame(socket, kText, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void wsClose(WebSocket& socket) {
    // A close frame already sent by handleClose or an earlier call makes this a no-op.
    if (socket.closeSent) return;
    socket.closeSent = true;
    // The code 1000 in big-endian order.
    const uint8_t normalClosure[2] = {0x03, 0xE8};
    try {
        sendFrame(socket, kClose, normalClosure, sizeof normalClosure);
    } catch (...) {
        // Closing is best effort; the connection goes away with the object.
    }
}

}  // namespace quorvan_net
