// Waiting on Winsock: receiving with a wait, plain and over TLS (nothing yet is 0,
// later data is still read, the end of a connection is an error with its own text),
// a send to a peer that never reads, a TLS hello that is never answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error_of.h"
#include "net/connection.h"
#include "net/net_error.h"
#include "support/loopback_server.h"
#include "support/test_pki.h"

namespace quorvan_net {
namespace {

using ::testing::StartsWith;
using win_test::LoopbackServer;
using win_test::ServerStream;

constexpr auto errorOf = &test_common::errorOf<NetError>;

const int kTimeoutMs = 5000;

// Plain, and TLS with a pinned self-signed certificate: the same expectations.
class ReceiveWithWait : public ::testing::TestWithParam<bool> {
protected:
    bool secure() const { return GetParam(); }

    // Plain cases get a server without identity; TLS ones get the self-signed certificate, which
    // connect pins by its fingerprint.
    std::unique_ptr<LoopbackServer> start(LoopbackServer::Script script) {
        if (!secure()) return std::make_unique<LoopbackServer>(std::move(script));
        const auto& certificate = win_test::testPki().selfSigned;
        return std::make_unique<LoopbackServer>(std::move(script),
                                                win_test::TlsIdentity{{certificate.der}, certificate.keyPem});
    }

    std::unique_ptr<Connection> connect(const LoopbackServer& server) {
        const std::string pin = secure() ? win_test::testPki().selfSigned.fingerprint : "";
        return openConnection("localhost", server.port(), secure(), pin, kTimeoutMs);
    }

    // The first error of repeated short reads; "" when every read only timed out.
    static std::string readUntilError(Connection& connection) {
        char buffer[64];
        // At most 100 reads of 100 ms each, so about 10 s before giving up with ""; reads that
        // return data or 0 just go round again.
        for (int attempt = 0; attempt < 100; ++attempt) {
            try {
                connection.receive(buffer, sizeof buffer, 100);
            } catch (const NetError& error) {
                return error.what();
            }
        }
        return "";
    }
};

// The server sends nothing until it reads "go\n", so every wait before that, including 0 and the
// negative -5, must give 0 rather than block or throw.
TEST_P(ReceiveWithWait, NothingYetIsZeroAndLaterDataIsStillRead) {
    auto server = start([](ServerStream& stream) {
        if (stream.readUntil("go\n").empty()) return;
        stream.sendText("late data");
        // Stays open so the client's reads see data, not the end of the connection.
        stream.waitForPeerClose();
    });
    auto connection = connect(*server);
    char buffer[64];
    for (int wait : {200, 1, 0, -5}) EXPECT_EQ(connection->receive(buffer, sizeof buffer, wait), 0u) << wait;

    connection->sendAll("go\n", 3);
    std::string received;
    // Up to 10 reads, stopping at 9 bytes, the length of "late data"; the text may come in several
    // pieces.
    for (int attempt = 0; attempt < 10 && received.size() < 9; ++attempt)
        received.append(buffer, connection->receive(buffer, sizeof buffer, kTimeoutMs));
    EXPECT_EQ(received, "late data");
}

TEST_P(ReceiveWithWait, OrderlyCloseByTheServerIsAnError) {
    // The script returns at once, which ends the connection from the server side.
    auto server = start([](ServerStream&) {});
    auto connection = connect(*server);
    EXPECT_EQ(readUntilError(*connection), "connection closed by server");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ReceiveWithWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

TEST(PlainSend, WritingToAResetPeerFails) {
    LoopbackServer server([](ServerStream& stream) {
        // Waits for the client's first byte so the reset comes after the connection is in use.
        stream.readUntil("x");
        stream.resetOnClose();
    });
    auto connection = openConnection("127.0.0.1", server.port(), false, "", kTimeoutMs);
    connection->sendAll("x", 1);
    std::vector<char> block(64 * 1024, 'y');
    std::string error;
    // The first sends can still succeed into local buffers, so up to 1000 blocks of 64 KiB, about
    // 64 MB, are sent until one fails.
    for (int attempt = 0; attempt < 1000 && error.empty(); ++attempt) {
        try {
            connection->sendAll(block.data(), block.size());
        } catch (const NetError& e) {
            error = e.what();
        }
    }
    EXPECT_THAT(error, StartsWith("send failed: "));
}

TEST(PlainSend, APeerThatNeverReadsEndsTheSend) {
    std::atomic<bool> serverLetGo{false};
    LoopbackServer server([&](ServerStream& stream) {
        // serverLetGo is set only when holdWithoutReading returns false; the check below needs it
        // unset.
        if (!stream.holdWithoutReading()) serverLetGo.store(true);
    });
    // The 300 ms timeout given to openConnection is what is expected to end the send.
    auto connection = openConnection("127.0.0.1", server.port(), false, "", 300);
    // Up to 4096 blocks of 1 MiB, 4 GiB in all, against a peer that reads none of it.
    std::vector<char> block(1 << 20, 'x');
    std::string error = errorOf([&] {
        for (int i = 0; i < 4096; ++i) connection->sendAll(block.data(), block.size());
    });
    EXPECT_THAT(error, StartsWith("send failed: "));
    EXPECT_FALSE(serverLetGo.load()) << "the send ended only because the server closed";
}

TEST(TlsHandshake, AServerThatNeverAnswersTimesOut) {
    // The server accepts but never reads, so the client hello is never answered and the 500 ms
    // limit ends the handshake; the message names the host as given.
    LoopbackServer server([](ServerStream& stream) { stream.holdWithoutReading(); });
    EXPECT_EQ(errorOf([&] { openConnection("127.0.0.1", server.port(), true, "", 500); }),
              "TLS handshake timed out (127.0.0.1)");
}

}  // namespace
}  // namespace quorvan_net
