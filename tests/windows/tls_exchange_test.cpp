// The HTTP and WebSocket clients over TLS on Windows, end to end against a server
// of this process: Winsock, the handshake seeded by BCrypt, the trust decision.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ws_upgrade_answer.h"
#include "net/http_client.h"
#include "net/tls_session_cache.h"
#include "net/websocket.h"
#include "support/fresh_process.h"
#include "support/loopback_server.h"
#include "support/test_pki.h"
#include "support/trusted_root.h"

namespace quorvan_net {
namespace {

using win_test::LoopbackServer;
using win_test::ServerStream;

// The same 5 s limit serves every request, connect and receive in this file.
const int kTimeoutMs = 5000;
// Its length goes into Content-Length as sizeof minus the terminating NUL: 25 - 1 = 24 bytes for
// these 24 characters.
const char kDescription[] = "{\"name\":\"test receiver\"}";

// The test PKI's server certificate as a one-element DER chain, with its PEM key.
win_test::TlsIdentity serverIdentity() {
    const auto& server = win_test::testPki().server;
    return {{server.der}, server.keyPem};
}

// A server text frame (unmasked, short).
std::string textFrame(const std::string& payload) { return std::string("\x81") + char(payload.size()) + payload; }

// The payload of one short masked client frame; "" when none came.
std::string readClientText(ServerStream& stream) {
    // Client frames must carry the mask bit; fewer than two bytes or an unmasked frame gives ""
    // rather than a misread payload.
    std::string head = stream.readExactly(2);
    if (head.size() != 2 || (head[1] & 0x80) == 0) return "";
    std::string mask = stream.readExactly(4);
    // The low seven bits are taken as the whole length, which holds for the short frames these
    // tests send.
    std::string payload = stream.readExactly(static_cast<std::size_t>(head[1] & 0x7f));
    // Each byte is XORed with mask[i % 4], e.g. byte 5 with mask[1].
    for (std::size_t i = 0; i < payload.size() && mask.size() == 4; ++i) payload[i] ^= mask[i % 4];
    return payload;
}

// In a fresh process: the CA must be a root before the process's first chain build.
TEST(TlsExchange, HttpRequestToACaTrustedServer) {
    if (win_test::ranInFreshProcess()) return;
    // The CA is installed as a trusted root for this scope; a nonempty error means it could not
    // be, and the exchange below would then fail on trust alone.
    win_test::TrustedRoot root(win_test::testPki().ca.der);
    ASSERT_EQ(root.error(), "");
    LoopbackServer server(
        [&server](ServerStream& stream) {
            std::string request = stream.readUntil("\r\n\r\n");
            // Records only the request line: find gives the first CRLF, and a request without one
            // would be recorded whole.
            server.record(request.substr(0, request.find("\r\n")));
            stream.sendText("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(sizeof kDescription - 1) + "\r\nConnection: close\r\n\r\n" + kDescription);
        },
        serverIdentity());
    // The client joins base path /base and path /iqd.json, as the recorded request line below
    // shows; the empty pin leaves trust to the chain.
    HttpResponse response =
        httpRequest(Url{true, "localhost", server.port(), "/base"}, "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kDescription);
    // The server sends Content-Type, so the client's header map is looked up by the lower-case
    // name.
    EXPECT_EQ(response.headers["content-type"], "application/json");
    EXPECT_EQ(server.records(), std::vector<std::string>{"GET /base/iqd.json HTTP/1.1"});
}

TEST(TlsExchange, WebSocketEchoAndCloseOverAPinnedServer) {
    const auto& selfSigned = win_test::testPki().selfSigned;
    LoopbackServer server(
        [](ServerStream& stream) {
            const std::string request = stream.readUntil("\r\n\r\n");
            if (request.empty()) return;
            stream.sendText(test_common::upgradeAnswerTo(request));
            std::string text = readClientText(stream);
            stream.sendText(textFrame("echo:" + text));
            stream.sendText(std::string("\x88\x02\x0f\xa3", 4));  // close, code 4003
            // Holds the connection until the client closes it, so the close frame is there to
            // read.
            stream.waitForPeerClose();
        },
        win_test::TlsIdentity{{selfSigned.der}, selfSigned.keyPem});
    auto socket = wsConnect(Url{true, "localhost", server.port(), ""}, "/stream", selfSigned.fingerprint, kTimeoutMs);
    wsSendText(*socket, "hello");

    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(std::string(message.data.begin(), message.data.end()), "echo:hello");
    // The second receive must not return: the close frame surfaces as ClosedError carrying the
    // server's code.
    try {
        wsReceive(*socket, message, kTimeoutMs);
        ADD_FAILURE() << "no close frame";
    } catch (const ClosedError& closed) {
        EXPECT_EQ(closed.closeCode, 4003);
    }
}

TEST(TlsExchange, UntrustedServerFailsTheHttpRequestWithItsFingerprint) {
    // Answers like a server would, so a client that wrongly trusts it gets a response.
    LoopbackServer server(
        [](ServerStream& stream) {
            // Answers only a request it read; the client is expected to fail at trust before
            // sending one, with neither root nor pin.
            if (!stream.readUntil("\r\n\r\n").empty()) stream.sendText("HTTP/1.1 204 No Content\r\n\r\n");
        },
        serverIdentity());
    try {
        httpRequest(Url{true, "localhost", server.port(), ""}, "GET", "/iqd.json", "", kTimeoutMs);
        ADD_FAILURE() << "no certificate error";
    } catch (const CertError& error) {
        EXPECT_STREQ(error.what(), "certificate for localhost not trusted: issued by an unknown or untrusted authority");
        // The error carries the server certificate's fingerprint, the value that would be passed
        // as a pin.
        EXPECT_EQ(error.fingerprint, win_test::testPki().server.fingerprint);
    }
}

// Resumption on: each request after the first resumes, and is still trusted by the chain
// engine (CA-trusted, the chain first seen) or by the pin (self-signed).
void twoRequestsResumeOnce(const win_test::TlsIdentity& identity, const std::string& pin) {
    LoopbackServer server(
        [](ServerStream& stream) {
            if (!stream.readUntil("\r\n\r\n").empty())
                stream.sendText("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        },
        identity);
    setTlsResumption(true);
    // Counts are compared as differences from this snapshot, so handshakes of earlier cases do not
    // count.
    const TlsHandshakeCounts before = tlsHandshakeCounts();
    for (int i = 0; i < 2; ++i) {
        HttpResponse response = httpRequest(Url{true, "localhost", server.port(), ""}, "GET", "/iqd.json", pin, kTimeoutMs);
        EXPECT_EQ(response.status, 204);
    }
    setTlsResumption(false);
    // For two requests, e.g. full 3 → 4 and resumed 0 → 1: the first handshake is full and the
    // second is resumed.
    EXPECT_EQ(tlsHandshakeCounts().full - before.full, 1u);
    EXPECT_EQ(tlsHandshakeCounts().resumed - before.resumed, 1u);
}

TEST(TlsExchange, ResumedRequestToACaTrustedServerIsTrustedAgain) {
    if (win_test::ranInFreshProcess()) return;
    win_test::TrustedRoot root(win_test::testPki().ca.der);
    ASSERT_EQ(root.error(), "");
    twoRequestsResumeOnce(serverIdentity(), "");
}

TEST(TlsExchange, ResumedRequestToAPinnedServerIsTrustedAgain) {
    const auto& selfSigned = win_test::testPki().selfSigned;
    twoRequestsResumeOnce(win_test::TlsIdentity{{selfSigned.der}, selfSigned.keyPem}, selfSigned.fingerprint);
}

}  // namespace
}  // namespace quorvan_net
