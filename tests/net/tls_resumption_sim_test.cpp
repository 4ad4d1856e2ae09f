// TLS session resumption against the bundled simulator (Boost.Beast over OpenSSL): a second
// connection to it resumes, with resumption on only.
#include <gtest/gtest.h>

#include <string>

#include "net/socket_connection.h"
#include "net/tls_session_cache.h"
#include "test_timing.h"
#include "support/sim_process.h"

namespace quorvan_net {
namespace {

const int kReadWaitMs = 200;
const int kTimeoutMs = 10000;

class TlsResumptionSim : public ::testing::Test {
protected:
    void SetUp() override { setTlsResumption(true); }
    void TearDown() override { setTlsResumption(false); }
};

// Fetches the description over one connection; true when its handshake resumed.
bool fetchDescription(const sim_test::SimProcess& sim) {
    auto connection = openConnection("127.0.0.1", sim.port(), true, sim.fingerprint(), kTimeoutMs);
    const std::string request = "GET /iqd.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    connection->sendAll(request.data(), request.size());
    std::string answer;
    char buffer[4096];
    // Until the simulator closes (it was asked to); a TLS 1.3 ticket can end a wait early.
    net_test::Stopwatch watch;
    while (watch.elapsedMs() < kTimeoutMs) {
        try {
            answer.append(buffer, connection->receive(buffer, sizeof buffer, kReadWaitMs));
        } catch (const NetError&) {
            break;
        }
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    return dynamic_cast<SocketConnection&>(*connection).resumed;
}

TEST_F(TlsResumptionSim, DescriptionFetchesAfterTheFirstResume) {
    sim_test::SimProcess sim;
    const TlsHandshakeCounts before = tlsHandshakeCounts();
    EXPECT_FALSE(fetchDescription(sim));
    EXPECT_TRUE(fetchDescription(sim));
    const TlsHandshakeCounts after = tlsHandshakeCounts();
    EXPECT_EQ(after.full - before.full, 1u);
    EXPECT_EQ(after.resumed - before.resumed, 1u);
}

TEST_F(TlsResumptionSim, OffEveryConnectionShakesHandsInFull) {
    setTlsResumption(false);
    sim_test::SimProcess sim;
    const TlsHandshakeCounts before = tlsHandshakeCounts();
    EXPECT_FALSE(fetchDescription(sim));
    EXPECT_FALSE(fetchDescription(sim));
    EXPECT_EQ(tlsHandshakeCounts().full - before.full, 2u);
    EXPECT_EQ(tlsHandshakeCounts().resumed - before.resumed, 0u);
}

}  // namespace
}  // namespace quorvan_net
