// TLS sessions in this process: handshakes that hang or fail, traffic over a
// pinned session, and (with mbedTLS 3.x) TLS 1.3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/certificate_names.h"
#include "net/connection.h"
#include "net/socket_connection.h"
#include "net/system_trust.h"
#include "support/certificate_suite.h"
#include "support/loopback.h"
#include "support/read_to_close.h"
#include "support/real_servers.h"
#include "support/scripted_server.h"
#include "support/send_until_failure.h"
#include "test_timing.h"

namespace quorvan_net {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using net_test::ScriptedServer;

// Only an upper bound for readToClose when a server never closes; in a passing run the server
// closes long before it.
const long long kReadLimitMs = 30000;

// Fixture whose certs() supplies the test certificates and keys for the s_server instances and
// scripted peers below.
class TlsSession : public net_test::CertificateSuite {
protected:
    // The pin passed to openConnection so that a server presenting the self-signed certificate is
    // trusted without a CA.
    static std::string selfSignedPin() { return pinOf(certs().selfSignedCert()); }

    // Reads everything until the server closes; the close must be reported as such.
    static std::string readToClose(Connection& connection) {
        const net_test::ReadToClose read = net_test::readToClose(connection, kReadLimitMs);
        EXPECT_TRUE(read.closed) << "server did not close";
        // A close must come with exactly this text, so a reset or a time-out that merely ends the
        // read fails the test.
        EXPECT_EQ(read.closeError, "connection closed by server");
        return read.text;
    }
};

// A full round trip: s_server answers a plain GET with its status page and then closes, which
// readToClose must report as an orderly close.
TEST_F(TlsSession, PinnedSessionCarriesTrafficUntilTheServerCloses) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    auto connection = openConnection("localhost", server.port(), true, selfSignedPin(), 3000);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    connection->sendAll(request.data(), request.size());
    EXPECT_THAT(readToClose(*connection), StartsWith("HTTP/1.0 200 ok"));
}

TEST_F(TlsSession, ServerThatNeverAnswersTheHelloTimesOut) {
    // The peer accepts and reads nothing until the client goes away, so the handshake can only end
    // by its 300 ms limit.
    ScriptedServer silent([](int fd) { net_test::waitForPeerClose(fd); });
    net_test::Stopwatch watch;
    try {
        openConnection("127.0.0.1", silent.port(), true, "", 300);
        FAIL() << "handshake succeeded";
    } catch (const CertError&) {
        // This handler sits before the NetError one so that a certificate failure fails the test
        // with its own message instead of being taken for the time-out.
        FAIL() << "certificate error instead of a time-out";
    } catch (const NetError& error) {
        EXPECT_STREQ(error.what(), "TLS handshake timed out (127.0.0.1)");
    }
    // The elapsed bound shows that the 300 ms limit, and not the silent peer, ended the wait.
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

// Passes the client's bytes on at once but the server's one at a time, slowly.
ScriptedServer::Script tricklingProxyTo(int upstreamPort) {
    // The client's bytes go upstream at once; the server's are queued in pending and released one
    // per loop pass, and poll waits up to 50 ms when nothing is readable, so a flight of 1000
    // bytes would need about 50 s.
    return [upstreamPort](int client) {
        const int upstream = net_test::connectLoopback(upstreamPort);
        if (upstream < 0) return;
        std::string pending;
        net_test::Stopwatch watch;
        // Bounds the proxy's life when the client never closes; the test's handshake gives up long
        // before.
        while (watch.elapsedMs() < 20000) {
            pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            ::poll(entries, 2, 50);
            char buffer[4096];
            if (entries[0].revents != 0) {
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                // The loop ends when the client closes or forwarding upstream fails.
                if (got <= 0 || !net_test::sendText(upstream, std::string(buffer, static_cast<std::size_t>(got)))) break;
            }
            if (entries[1].revents != 0) {
                ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
                if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
            }
            // Exactly one byte per pass, even when much more is queued.
            if (!pending.empty()) {
                if (!net_test::sendText(client, pending.substr(0, 1))) break;
                pending.erase(0, 1);
            }
        }
        ::close(upstream);
    };
}

// Every byte reaches the client well within 400 ms, so only a limit on the handshake as a whole,
// not on each single read, can yield the time-out expected here.
TEST_F(TlsSession, TricklingServerCannotStretchTheHandshake) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    ScriptedServer proxy(tricklingProxyTo(server.port()));
    net_test::Stopwatch watch;
    try {
        openConnection("localhost", proxy.port(), true, selfSignedPin(), 400);
        FAIL() << "handshake finished at one byte per 50 ms";
    } catch (const NetError& error) {
        EXPECT_STREQ(error.what(), "TLS handshake timed out (localhost)");
    }
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

// Passes bytes both ways until told to, then resets the client's connection: a TLS peer
// that is really gone (s_server itself keeps reading whatever arrives after its reply).
ScriptedServer::Script resettingProxyTo(int upstreamPort, const std::atomic<bool>& resetNow) {
    // resetNow is captured by reference, so the flag must outlive the proxy; the test declares it
    // before the proxy for that reason.
    return [upstreamPort, &resetNow](int client) {
        const int upstream = net_test::connectLoopback(upstreamPort);
        if (upstream >= 0) {
            net_test::Stopwatch watch;
            // The 10 ms poll makes the proxy notice resetNow within about 10 ms; the 60 s bound
            // only stops a proxy that is never told.
            while (!resetNow.load() && watch.elapsedMs() < 60000) {
                pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
                ::poll(entries, 2, 10);
                char buffer[4096];
                for (int from = 0; from < 2; ++from) {
                    if (entries[from].revents == 0) continue;
                    const ssize_t got = ::recv(entries[from].fd, buffer, sizeof buffer, 0);
                    const int to = from == 0 ? upstream : client;
                    if (got > 0) net_test::sendText(to, std::string(buffer, static_cast<std::size_t>(got)));
                }
            }
            ::close(upstream);
        }
        // Linger on with a zero timeout makes the later close of the client socket send a reset
        // instead of a normal close, so the client sees a peer that is really gone.
        linger reset{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    };
}

// By default SIGPIPE ends the process, so the test passing at all shows a write to the reset
// socket comes back as an error; sendUntilFailure keeps writing until one fails and returns its
// text.
TEST_F(TlsSession, WritingToAGonePeerFailsWithoutSigpipe) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    std::atomic<bool> resetNow{false};
    ScriptedServer proxy(resettingProxyTo(server.port(), resetNow));
    auto connection = openConnection("localhost", proxy.port(), true, selfSignedPin(), 3000);
    resetNow.store(true);
    EXPECT_THAT(net_test::sendUntilFailure(*connection), StartsWith("send failed: "));
}

TEST_F(TlsSession, ServerThatSpeaksPlainHttpFailsTheHandshakeWithAHint) {
    // Answered as soon as the hello's record header came, as a web server does.
    ScriptedServer plain([](int fd) {
        // Five bytes are one TLS record header, enough to answer the way a web server does.
        net_test::readExactly(fd, 5);
        net_test::sendText(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        net_test::waitForPeerClose(fd);  // the hello's unread rest would turn the close into a reset
    });
    try {
        openConnection("127.0.0.1", plain.port(), true, "", 3000);
        FAIL() << "handshake succeeded";
    } catch (const NetError& error) {
        // A clear HTTP answer turns the hint into a definite statement naming the http URL with
        // the peer's own port.
        EXPECT_EQ(std::string(error.what()), "TLS handshake with 127.0.0.1 failed: the server answered in plain HTTP: try "
                                             "http://127.0.0.1:" + std::to_string(plain.port()));
    }
}

TEST_F(TlsSession, ServerThatClosesWithoutAWordGetsTheHintAsAGuess) {
    // The peer returns after the record header without sending anything, so nothing shows it
    // speaks HTTP.
    ScriptedServer silent([](int fd) { net_test::readExactly(fd, 5); });
    try {
        openConnection("127.0.0.1", silent.port(), true, "", 3000);
        FAIL() << "handshake succeeded";
    } catch (const NetError& error) {
        EXPECT_THAT(error.what(), StartsWith("TLS handshake with 127.0.0.1 failed: "));
        // With no answer to go by, the hint is only appended as a guess after the failure text.
        EXPECT_THAT(error.what(), EndsWith("; if the server speaks plain HTTP, try http://127.0.0.1:" +
                                           std::to_string(silent.port())));
    }
}

TEST_F(TlsSession, ServerThatSpeaksNoHttpGetsNoHint) {
    ScriptedServer other([](int fd) {
        net_test::readExactly(fd, 5);
        // An answer that is neither TLS nor HTTP must fail without any mention of plain HTTP.
        net_test::sendText(fd, "SSH-2.0-x\r\n");
        net_test::waitForPeerClose(fd);
    });
    try {
        openConnection("127.0.0.1", other.port(), true, "", 3000);
        FAIL() << "handshake succeeded";
    } catch (const NetError& error) {
        EXPECT_THAT(error.what(), StartsWith("TLS handshake with 127.0.0.1 failed: "));
        EXPECT_EQ(std::string(error.what()).find("plain HTTP"), std::string::npos);
    }
}


TEST_F(TlsSession, ConcurrentHandshakesShareTheProcessState) {
    // The first connections of the process race for the one-time set-up and then share its generator.
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    const std::string pin = selfSignedPin();
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                try {
                    // The connection is dropped at the end of each pass, so each thread runs its
                    // three handshakes one after another.
                    auto connection = openConnection("localhost", server.port(), true, pin, 10000);
                    ++connected;
                } catch (const NetError&) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads times three connections: every single handshake must succeed.
    EXPECT_EQ(connected.load(), 12);
}

TEST(TlsFingerprint, MatchesOpenssl) {
    net_test::Certificates certs;
    // Both the self-signed certificate and the CA-issued server certificate must hash the same as
    // openssl computes.
    for (const std::string& file : {certs.selfSignedCert(), certs.serverCert()}) {
        // The DER bytes are what the server sends; openssl converts the PEM file.
        auto der = net_test::runProcess({"/usr/bin/openssl", "x509", "-in", file, "-outform", "DER"});
        ASSERT_EQ(der.exitCode, 0);
        EXPECT_EQ(certificateFingerprint(reinterpret_cast<const unsigned char*>(der.out.data()), der.out.size()),
                  net_test::opensslFingerprint(file));
    }
}

// Uses EXPECT rather than ASSERT because the helper returns a value; on failure it yields whatever
// openssl printed, which the parse checks below then reject.
std::vector<unsigned char> derOf(const std::string& pemFile) {
    auto der = net_test::runProcess({"/usr/bin/openssl", "x509", "-in", pemFile, "-outform", "DER"});
    EXPECT_EQ(der.exitCode, 0);
    return std::vector<unsigned char>(der.out.begin(), der.out.end());
}

TEST(CertificateNames, AddressEntriesAndSelfIssuedFromRealCertificates) {
    net_test::Certificates certs;
    const std::vector<unsigned char> v4 = {127, 0, 0, 1};
    const std::vector<unsigned char> v6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct NamesCase {
        const char* name;
        std::string file;
        std::vector<std::vector<unsigned char>> addresses;
        bool selfIssued;
    };
    // Only the self-signed certificate and the CA are expected to be self-issued; the names-only
    // and CA files carry no address entries.
    const NamesCase cases[] = {
        {"addresses", certs.addressesCert(), {v4, v6}, false},
        {"names only", certs.namesOnlyCert(), {}, false},
        {"another address", certs.otherAddressCert(), {{127, 0, 0, 2}}, false},
        {"self-signed", certs.selfSignedCert(), {v4}, true},
        {"the CA", certs.caFile(), {}, true},
    };
    for (const NamesCase& c : cases) {
        const std::vector<unsigned char> der = derOf(c.file);
        const CertificateNames names = readCertificateNames(der.data(), der.size());
        EXPECT_TRUE(names.parsed) << c.name;
        EXPECT_EQ(names.ipAddresses, c.addresses) << c.name;
        EXPECT_EQ(names.selfIssued, c.selfIssued) << c.name;
    }
    const std::vector<unsigned char> addressesDer = derOf(certs.addressesCert());
    const CertificateNames addresses = readCertificateNames(addressesDer.data(), addressesDer.size());
    EXPECT_TRUE(listsIpAddress(addresses, v6));
    EXPECT_FALSE(listsIpAddress(addresses, {127, 0, 0, 2}));
    EXPECT_FALSE(listsIpAddress(addresses, {}));
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Bytes that are no certificate, and a null pointer with length zero, must both come back
    // unparsed rather than throw.
    EXPECT_FALSE(readCertificateNames(garbage, sizeof garbage).parsed);
    EXPECT_FALSE(readCertificateNames(nullptr, 0).parsed);
}

TEST(SystemTrust, LinuxHasNoChainEngine) {
    // On Linux the check reports in its other field that this platform has no system trust API.
    EXPECT_EQ(systemTrustCheck("localhost", {{0x30, 0x00}}).other, "no system trust API on this platform");
}

#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
// Built only where mbedTLS has TLS 1.3; the server is limited to it with -tls1_3.
TEST_F(TlsSession, Tls13Session) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_3"});
    auto connection = openConnection("localhost", server.port(), true, selfSignedPin(), 3000);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    connection->sendAll(request.data(), request.size());
    std::string page = readToClose(*connection);
    EXPECT_THAT(page, StartsWith("HTTP/1.0 200 ok"));
    EXPECT_THAT(page, HasSubstr("TLSv1.3"));  // s_server's status page names the protocol
}

// With an empty pin the self-signed certificate is refused, and the CertError carries its
// fingerprint, equal to the pin that would have trusted it.
TEST_F(TlsSession, Tls13CertificateErrorCarriesTheFingerprint) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_3"});
    try {
        openConnection("localhost", server.port(), true, "", 3000);
        FAIL() << "untrusted certificate accepted";
    } catch (const CertError& error) {
        EXPECT_EQ(error.fingerprint, selfSignedPin());
    }
}
#else
// Without TLS 1.3 support a server limited to TLS 1.3 cannot agree on a version, so the handshake
// fails with the general failure prefix.
TEST_F(TlsSession, Tls13OnlyServerFailsTheHandshakeWithoutTls13) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey(), {"-tls1_3"});
    try {
        openConnection("localhost", server.port(), true, selfSignedPin(), 3000);
        FAIL() << "TLS 1.3-only server accepted by a TLS 1.2 client";
    } catch (const NetError& error) {
        EXPECT_THAT(error.what(), StartsWith("TLS handshake with localhost failed: "));
    }
}
#endif

}  // namespace
}  // namespace quorvan_net
