// TLS session resumption (opt-in) against openssl s_server: which connections resume, and
// that a resumed one is still trusted by the same decision. Also the negotiated ciphersuite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/connection.h"
#include "net/socket_connection.h"
#include "net/tls_session_cache.h"
#include "net/tls_state.h"
#include "net/trust_reason.h"
#include "support/certificate_suite.h"
#include "support/loopback.h"
#include "support/read_to_close.h"
#include "support/real_servers.h"
#include "support/scripted_server.h"
#include "test_timing.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only a bound for a server that never closes; a slow machine stays well within it.
const long long kReadLimitMs = 30000;

// The TLS versions this build speaks, each as s_server's option that allows only it.
std::vector<std::string> versionOptions() {
    std::vector<std::string> options = {"-tls1_2"};
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
    options.push_back("-tls1_3");
#endif
    return options;
}

// Handshakes counted since `before`.
TlsHandshakeCounts countsSince(const TlsHandshakeCounts& before) {
    const TlsHandshakeCounts now = tlsHandshakeCounts();
    return {now.full - before.full, now.resumed - before.resumed};
}

// So many full and so many resumed handshakes since `before`.
void expectHandshakesSince(const TlsHandshakeCounts& before, std::uint64_t full, std::uint64_t resumed) {
    const TlsHandshakeCounts counts = countsSince(before);
    EXPECT_EQ(counts.full, full);
    EXPECT_EQ(counts.resumed, resumed);
}

class TlsResumption : public net_test::CertificateSuite {
protected:
    static std::string pin() { return pinOf(certs().selfSignedCert()); }

    void SetUp() override { setTlsResumption(true); }
    void TearDown() override { setTlsResumption(false); }

    // Connects, fetches s_server's status page (a TLS 1.3 ticket comes with the first read) and
    // tells whether the handshake resumed; the page names the protocol.
    static bool fetch(const std::string& host, int port, const std::string& pinned, std::string* page = nullptr) {
        auto connection = openConnection(host, port, true, pinned, 10000);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        connection->sendAll(request.data(), request.size());
        const std::string text = readToClose(*connection);
        EXPECT_THAT(text, StartsWith("HTTP/1.0 200 ok"));
        if (page != nullptr) *page = text;
        return dynamic_cast<SocketConnection&>(*connection).resumed;
    }

    static std::string readToClose(Connection& connection) {
        const net_test::ReadToClose read = net_test::readToClose(connection, kReadLimitMs);
        EXPECT_TRUE(read.closed) << "server did not close";
        return read.text;
    }
};

TEST_F(TlsResumption, SecondConnectionToTheSameServerResumes) {
    for (const std::string& version : versionOptions()) {
        SCOPED_TRACE(version);
        net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {version});
        const TlsHandshakeCounts before = tlsHandshakeCounts();
        EXPECT_FALSE(fetch("localhost", server.port(), pin()));
        std::string page;
        EXPECT_TRUE(fetch("localhost", server.port(), pin(), &page));
        EXPECT_THAT(page, HasSubstr("Reused"));  // s_server's own word for a resumed session
        expectHandshakesSince(before, 1, 1);
    }
}

// Passes bytes both ways between one client and the server at upstreamPort.
net_test::ScriptedServer::Script forwardTo(int upstreamPort) {
    return [upstreamPort](int client) {
        const int upstream = net_test::connectLoopback(upstreamPort);
        bool open = upstream >= 0;
        net_test::Stopwatch watch;
        while (open && watch.elapsedMs() < kReadLimitMs) {
            pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            ::poll(entries, 2, 50);
            char buffer[4096];
            for (int from = 0; from < 2 && open; ++from) {
                if (entries[from].revents == 0) continue;
                const ssize_t got = ::recv(entries[from].fd, buffer, sizeof buffer, 0);
                open = got > 0 && net_test::sendText(from == 0 ? upstream : client,
                                                     std::string(buffer, static_cast<std::size_t>(got)));
            }
        }
        if (upstream >= 0) ::close(upstream);
    };
}

TEST_F(TlsResumption, OnlyTheSameHostPortAndPinResume) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_2"});
    net_test::ScriptedServer otherPort(forwardTo(server.port()));  // the same server behind another port
    const std::string otherPin(pin().size(), '0');
    struct Case {
        const char* name;
        std::string host;
        int port;
        std::string pinned;
    };
    const Case cases[] = {
        {"another host name", "127.0.0.1", server.port(), pin()},
        {"another port", "localhost", otherPort.port(), pin()},
    };
    ASSERT_FALSE(fetch("localhost", server.port(), pin()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fetch(c.host, c.port, c.pinned));
    }
    // Another pin: a full handshake that fails the pin.
    const TlsHandshakeCounts before = tlsHandshakeCounts();
    EXPECT_THROW(openConnection("localhost", server.port(), true, otherPin, 10000), CertError);
    expectHandshakesSince(before, 1, 0);
    // The first session is still there for its own key.
    EXPECT_TRUE(fetch("localhost", server.port(), pin()));
}

TEST_F(TlsResumption, TrustModeIsPartOfTheKey) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_2"});
    ASSERT_FALSE(fetch("localhost", server.port(), pin()));
    // A client context that has not shaken hands yet, as openConnection's is when it offers.
    SocketConnection fresh(true);
    ASSERT_EQ(mbedtls_ssl_config_defaults(&fresh.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT),
              0);
    mbedtls_ssl_conf_rng(&fresh.config, lockedRandom, &tlsState());
    ASSERT_EQ(mbedtls_ssl_setup(&fresh.ssl, &fresh.config), 0);
    const bool systemTrust = tlsState().systemTrust;
    tls_session_cache::CertificateChain chain;
    EXPECT_FALSE(tls_session_cache::offer(tls_session_cache::keyOf("localhost", server.port(), pin(), !systemTrust),
                                          fresh.ssl, chain));
    EXPECT_TRUE(tls_session_cache::offer(tls_session_cache::keyOf("localhost", server.port(), pin(), systemTrust),
                                         fresh.ssl, chain));
}

TEST_F(TlsResumption, FailedTrustDecisionCachesNothing) {
    for (const std::string& version : versionOptions()) {
        SCOPED_TRACE(version);
        net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {version});
        const TlsHandshakeCounts before = tlsHandshakeCounts();
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_THROW(openConnection("localhost", server.port(), true, "", 10000), CertError);
        expectHandshakesSince(before, 2, 0);
    }
}

TEST_F(TlsResumption, OffNeverResumes) {
    setTlsResumption(false);
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_2"});
    const TlsHandshakeCounts before = tlsHandshakeCounts();
    EXPECT_FALSE(fetch("localhost", server.port(), pin()));
    EXPECT_FALSE(fetch("localhost", server.port(), pin()));
    expectHandshakesSince(before, 2, 0);
}

TEST_F(TlsResumption, ServerThatRefusesResumptionStillConnects) {
    for (const std::string& version : versionOptions()) {
        SCOPED_TRACE(version);
        net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(),
                                       {version, "-no_cache", "-no_ticket", "-num_tickets", "0"});
        const TlsHandshakeCounts before = tlsHandshakeCounts();
        EXPECT_FALSE(fetch("localhost", server.port(), pin()));
        EXPECT_FALSE(fetch("localhost", server.port(), pin()));
        expectHandshakesSince(before, 2, 0);
    }
}

TEST_F(TlsResumption, ResumedConnectionMustStillMatchThePin) {
    for (const std::string& version : versionOptions()) {
        SCOPED_TRACE(version);
        net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {version});
        const std::string otherPin(pin().size(), '0');
        ASSERT_FALSE(fetch("localhost", server.port(), pin()));
        // Offer the trusted session where another pin is asked for: the handshake resumes,
        // the decision on the session's certificate refuses it, and the session is forgotten.
        const bool systemTrust = tlsState().systemTrust;
        ASSERT_TRUE(tls_session_cache::copy(tls_session_cache::keyOf("localhost", server.port(), pin(), systemTrust),
                                            tls_session_cache::keyOf("localhost", server.port(), otherPin, systemTrust)));
        const TlsHandshakeCounts before = tlsHandshakeCounts();
        try {
            openConnection("localhost", server.port(), true, otherPin, 10000);
            ADD_FAILURE() << "a resumed session passed another pin";
        } catch (const CertError& error) {
            EXPECT_THAT(error.what(), HasSubstr(kPinMismatchText));
            EXPECT_EQ(error.fingerprint, pin());
        }
        EXPECT_EQ(countsSince(before).resumed, 1u);
        EXPECT_THROW(openConnection("localhost", server.port(), true, otherPin, 10000), CertError);
        EXPECT_EQ(countsSince(before).full, 1u);
    }
}

// The first suite of the client's list (the library's defaults) among `offered`.
std::string firstOfferedAmong(const std::vector<std::string>& offered) {
    for (const int* id = mbedtls_ssl_list_ciphersuites(); *id != 0; ++id) {
        const std::string name = mbedtls_ssl_get_ciphersuite_name(*id);
        for (const std::string& candidate : offered)
            if (name == candidate) return name;
    }
    return "none";
}

// The suite negotiated with a server that offers AES-GCM and ChaCha20-Poly1305 without a
// preference of its own: the first of those in the client's list.
TEST(TlsCiphersuite, ServerWithoutPreferenceGetsOurFirstChoice) {
    net_test::Certificates certs;
    const std::string pinned = net_test::opensslFingerprint(certs.selfSignedCert());
    struct Case {
        const char* version;
        std::vector<std::string> serverArgs;
        std::vector<std::string> offered;  // the same suites in mbedTLS's names
    };
    const Case cases[] = {
        {"TLS 1.2",
         {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256"},
         {"TLS-ECDHE-ECDSA-WITH-CHACHA20-POLY1305-SHA256", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384",
          "TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256"}},
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
        {"TLS 1.3",
         {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256"},
         {"TLS1-3-CHACHA20-POLY1305-SHA256", "TLS1-3-AES-256-GCM-SHA384", "TLS1-3-AES-128-GCM-SHA256"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        net_test::OpenSslServer server(certs.selfSignedCert(), certs.selfSignedKey(), c.serverArgs);
        auto connection = openConnection("localhost", server.port(), true, pinned, 10000);
        EXPECT_EQ(dynamic_cast<SocketConnection&>(*connection).ciphersuite(), firstOfferedAmong(c.offered));
    }
}

}  // namespace
}  // namespace quorvan_net
