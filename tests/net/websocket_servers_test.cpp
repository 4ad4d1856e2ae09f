// The WebSocket client against real servers: Python's websockets library, plain
// and over TLS, and nginx terminating TLS in front of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/websocket.h"
#include "support/certificate_suite.h"
#include "support/real_servers.h"

namespace quorvan_net {
namespace {

// Longer than the frame tests' time-out, since these connections go through real servers and TLS.
const int kTimeoutMs = 5000;

std::string text(const WsMessage& message) { return std::string(message.data.begin(), message.data.end()); }

// EXPECT, not ASSERT: on failure the empty message is still returned and the caller's checks fail
// as well.
WsMessage receiveOne(WebSocket& socket) {
    WsMessage message;
    EXPECT_TRUE(wsReceive(socket, message, kTimeoutMs));
    return message;
}

class WsAgainstRealServers : public net_test::CertificateSuite {
protected:
    // Certificates come first, since the servers are built from them; nginx takes the plain
    // server's port and forwards to it, so that server must exist first.
    static void SetUpTestSuite() {
        CertificateSuite::SetUpTestSuite();
        plain_ = std::make_unique<net_test::PythonWsServer>();
        secure_ = std::make_unique<net_test::PythonWsServer>(certs().selfSignedCert(), certs().selfSignedKey());
        nginx_ = std::make_unique<net_test::NginxServer>(certs().serverCert(), certs().serverKey(), plain_->port());
    }
    // Stopped in reverse order, the proxy before the server it forwards to.
    static void TearDownTestSuite() {
        nginx_.reset();
        secure_.reset();
        plain_.reset();
        CertificateSuite::TearDownTestSuite();
    }

public:
    // Every way of reaching the echo server.
    enum class Route { plain, tls, nginxProxy };

protected:
    // Both TLS routes pass pinOf of the server's certificate as the third argument; left empty,
    // the self-signed server is refused with a CertError.
    static std::unique_ptr<WebSocket> open(Route route) {
        switch (route) {
            case Route::plain:
                return wsConnect(Url{false, "127.0.0.1", plain_->port(), ""}, "", "", kTimeoutMs);
            case Route::tls:
                return wsConnect(Url{true, "localhost", secure_->port(), ""}, "",
                                 pinOf(certs().selfSignedCert()), kTimeoutMs);
            case Route::nginxProxy:
                return wsConnect(Url{true, "localhost", nginx_->tlsPort(), "/ws/control"}, "",
                                 pinOf(certs().serverCert()), kTimeoutMs);
        }
        // Reached only for a value outside the enum; the tests would then dereference a null
        // socket.
        return nullptr;
    }

    static std::unique_ptr<net_test::PythonWsServer> plain_;
    static std::unique_ptr<net_test::PythonWsServer> secure_;
    static std::unique_ptr<net_test::NginxServer> nginx_;
};

std::unique_ptr<net_test::PythonWsServer> WsAgainstRealServers::plain_;
std::unique_ptr<net_test::PythonWsServer> WsAgainstRealServers::secure_;
std::unique_ptr<net_test::NginxServer> WsAgainstRealServers::nginx_;

std::ostream& operator<<(std::ostream& out, WsAgainstRealServers::Route route) {
    switch (route) {
        case WsAgainstRealServers::Route::plain: return out << "plain";
        case WsAgainstRealServers::Route::tls: return out << "tls";
        case WsAgainstRealServers::Route::nginxProxy: return out << "nginx proxy";
    }
    return out;
}

class WsRoutes : public WsAgainstRealServers, public ::testing::WithParamInterface<WsAgainstRealServers::Route> {};

// The sizes straddle the 125/126 and 65535/65536 boundaries on one socket, so each echo must
// arrive before the next send.
TEST_P(WsRoutes, TextEchoOfEverySizeForm) {
    auto socket = open(GetParam());
    for (std::size_t size : {0u, 1u, 125u, 126u, 65535u, 65536u, 300000u}) {
        std::string payload(size, 'q');
        wsSendText(*socket, payload);
        WsMessage message = receiveOne(*socket);
        EXPECT_FALSE(message.binary);
        EXPECT_EQ(message.data.size(), size);
        EXPECT_EQ(text(message), payload);
    }
}

TEST_P(WsRoutes, BinaryMessages) {
    auto socket = open(GetParam());
    // The echo server answers this text with a binary message; only the last byte is checked,
    // 69999 % 256 = 111.
    wsSendText(*socket, "binary:70000");
    WsMessage message = receiveOne(*socket);
    EXPECT_TRUE(message.binary);
    ASSERT_EQ(message.data.size(), 70000u);
    EXPECT_EQ(message.data[69999], 69999 % 256);
}

TEST_P(WsRoutes, ServerCloseCarriesCodeAndReason) {
    auto socket = open(GetParam());
    // The server is asked to close with this code and reason, which must reach ClosedError
    // unchanged.
    wsSendText(*socket, "close:4005:server full");
    WsMessage message;
    try {
        for (int i = 0; i < 50; ++i) wsReceive(*socket, message, 100);
        FAIL() << "no ClosedError";
    } catch (const ClosedError& error) {
        EXPECT_EQ(error.closeCode, 4005);
        EXPECT_STREQ(error.what(), "server full");
    }
}

// The server may answer with a close frame carrying 1000 or simply drop the connection; both
// count.
TEST_P(WsRoutes, ClientCloseIsAnsweredByTheServer) {
    auto socket = open(GetParam());
    wsClose(*socket);
    WsMessage message;
    try {
        for (int i = 0; i < 50; ++i) wsReceive(*socket, message, 100);
        FAIL() << "the server did not close";
    } catch (const ClosedError& error) {
        EXPECT_EQ(error.closeCode, 1000);
    } catch (const NetError& error) {
        EXPECT_STREQ(error.what(), "connection closed by server");
    }
}

// The names use no spaces, as gtest requires of parameter names; operator<< above is used for
// printing values.
INSTANTIATE_TEST_SUITE_P(Servers, WsRoutes,
                         ::testing::Values(WsAgainstRealServers::Route::plain, WsAgainstRealServers::Route::tls,
                                           WsAgainstRealServers::Route::nginxProxy),
                         [](const ::testing::TestParamInfo<WsAgainstRealServers::Route>& info) {
                             switch (info.param) {
                                 case WsAgainstRealServers::Route::plain: return std::string("Plain");
                                 case WsAgainstRealServers::Route::tls: return std::string("Tls");
                                 case WsAgainstRealServers::Route::nginxProxy: return std::string("NginxProxy");
                             }
                             return std::string();
                         });

TEST_F(WsAgainstRealServers, ProxyForwardsTheRequestPath) {
    auto socket = open(Route::nginxProxy);
    wsSendText(*socket, "path");
    // The proxy forwards the path it received minus its "/ws" prefix, and the echo server returns
    // it.
    EXPECT_EQ(text(receiveOne(*socket)), "/control");
}

TEST_F(WsAgainstRealServers, UnpinnedSelfSignedServerGivesCertError) {
    try {
        wsConnect(Url{true, "localhost", secure_->port(), ""}, "", "", kTimeoutMs);
        FAIL() << "untrusted server accepted";
    } catch (const CertError& error) {
        // With no pin the self-signed certificate is refused, and the error carries the same
        // fingerprint that pinOf gives.
        EXPECT_EQ(error.fingerprint, pinOf(certs().selfSignedCert()));
    }
}

}  // namespace
}  // namespace quorvan_net
