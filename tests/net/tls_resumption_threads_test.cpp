// The session cache used from several threads at once, as the probe worker and the session
// thread do: every connection is trusted, and the cache is still whole afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_connection.h"
#include "net/tls_session_cache.h"
#include "test_timing.h"
#include "support/certificates.h"
#include "support/read_to_close.h"
#include "support/real_servers.h"

namespace quorvan_net {
namespace {

const int kReadWaitMs = 200;
const int kTimeoutMs = 20000;
const int kThreads = 4;
const int kConnectionsEach = 3;

// An address, not a name: glibc's lookup threads are beyond ThreadSanitizer.
// Opens a connection and reads until the server closes (a TLS 1.3 ticket comes with the reads).
bool fetched(int port, const std::string& pin) {
    try {
        auto connection = openConnection("127.0.0.1", port, true, pin, kTimeoutMs);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        connection->sendAll(request.data(), request.size());
        const net_test::ReadToClose read = net_test::readToClose(*connection, kTimeoutMs, kReadWaitMs);
        return read.closed && read.closeError == "connection closed by server";
    } catch (const NetError&) {
        return false;  // the connection or its trust failed
    }
}

TEST(TlsResumptionThreads, ConcurrentConnectionsShareTheCache) {
    net_test::Certificates certs;
    const std::string pin = net_test::opensslFingerprint(certs.selfSignedCert());
    std::vector<std::string> versions = {"-tls1_2"};
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
    versions.push_back("-tls1_3");
#endif
    setTlsResumption(true);
    for (const std::string& version : versions) {
        SCOPED_TRACE(version);
        net_test::OpenSslServer server(certs.selfSignedCert(), certs.selfSignedKey(), {version});
        const TlsHandshakeCounts before = tlsHandshakeCounts();
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kConnectionsEach; ++i) good += fetched(server.port(), pin) ? 1 : 0;
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(good.load(), kThreads * kConnectionsEach);
        const TlsHandshakeCounts after = tlsHandshakeCounts();
        EXPECT_EQ(after.full - before.full + after.resumed - before.resumed,
                  static_cast<std::uint64_t>(kThreads * kConnectionsEach));
        // Whichever thread saved last, the cache holds a session that resumes.
        auto next = openConnection("127.0.0.1", server.port(), true, pin, kTimeoutMs);
        EXPECT_TRUE(dynamic_cast<SocketConnection&>(*next).resumed);
    }
    setTlsResumption(false);
}

}  // namespace
}  // namespace quorvan_net
