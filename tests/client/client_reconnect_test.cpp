// A server that falls silent or goes away, with the real client and simulator: the
// silence warning and limit, and a stream that comes back to a restarted server with what
// the user asked for meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"

namespace client_test {
namespace {

using quorvan_net::ClientState;
using Status = ClientHarness::Status;

// rfind from position 0 only tests the start, so this is true exactly when text begins with
// prefix; an empty prefix always matches.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(ClientSimTest, ASilentServerIsWarnedAboutWhileTheStreamStaysOn) {
    startSim();
    ClientHarness c;
    quorvan_net::StreamRequest request = fullBand(10);
    // Far above the 8 s stall below, so the silence only raises the warning and never ends the
    // stream.
    request.stallTimeoutSeconds = 60;
    c.start(sim->port(), request);
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;
    // Log position, so the wait below sees only the stall logged after this point.
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command("stall 8000"), "ok stall 8000");
    ASSERT_FALSE(sim->waitForLine("stall ms=8000", since).empty());

    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return startsWith(s.message, "No data from the server for "); }))
        << c.status().message;
    EXPECT_EQ(c.status().state, ClientState::kStreaming);
    // Frames reached during the silence; the final wait needs 20000 beyond it, proving the stream
    // resumed and not merely that the warning cleared.
    const uint64_t during = c.frames();
    // An empty message means the warning was withdrawn once data arrived.
    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.message.empty(); })) << "the data came back";
    EXPECT_EQ(c.status().state, ClientState::kStreaming);
    EXPECT_TRUE(c.waitForFrames(during + 20000)) << c.status().message;
}

TEST_F(ClientSimTest, SilenceBeyondTheLimitEndsTheStreamWithItsReason) {
    startSim();
    ClientHarness c;
    quorvan_net::StreamRequest request = fullBand(10);
    // Below the 5 s stall, so the client gives up, quoting this 2 s limit in its message.
    request.stallTimeoutSeconds = 2;
    c.start(sim->port(), request);
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;
    ASSERT_EQ(sim->command("stall 5000"), "ok stall 5000");
    ASSERT_TRUE(c.waitForState(ClientState::kFailed)) << c.status().message;
    EXPECT_EQ(c.status().message, "no data from the server for 2 s");
}

TEST_F(ClientSimTest, ARestartedServerGetsTheStreamBackWithWhatWasAskedMeanwhile) {
    startSim();
    const std::string port = std::to_string(sim->port());
    const std::string altPort = std::to_string(sim->altPort());
    ClientHarness c;
    quorvan_net::StreamRequest request = fullBand(10);
    request.reconnect = true;
    c.start(sim->port(), request);
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;

    // Takes the server away while the session streams, so the client sees a lost connection.
    ASSERT_TRUE(sim->stop());
    ASSERT_TRUE(c.waitForStatus([](const Status& s) {
        return s.state == ClientState::kServerFull && startsWith(s.message, "Connection lost (");
    })) << c.status().message;
    EXPECT_GE(c.status().reconnectAttempt, 1);
    // Set while disconnected; the receiver checks below expect the restarted server to get them.
    c.setFrequency(100.1e6);
    c.setGains(quorvan_net::Gains{2, 30, 0});

    // Same ports as before, so the client's original link reaches the new server.
    startSim({"--port", port, "--alt-port", altPort});
    // Taken after the restart, so the 40000 below counts only frames of the new connection.
    const uint64_t before = c.frames();
    ASSERT_TRUE(c.waitForStatus([](const Status& s) {
        return s.state == ClientState::kStreaming && s.reconnections == 1;
    })) << c.status().message;
    EXPECT_EQ(c.status().reconnectAttempt, 0);
    EXPECT_TRUE(c.waitForFrames(before + 40000)) << "samples come back";
    // 100.1e6 Hz shows as 100100000; lna 2 and gr 30 are the first two Gains fields set above.
    EXPECT_TRUE(waitForReceiverField(kSerial, "rf", "100100000")) << sim->command("receivers");
    EXPECT_TRUE(waitForReceiverField(kSerial, "lna", "2")) << sim->command("receivers");
    EXPECT_TRUE(waitForReceiverField(kSerial, "gr", "30")) << sim->command("receivers");
    // Only one user, so the lost session is not counted alongside the new one.
    EXPECT_EQ(receiverField(kSerial, "users"), "1");
}

TEST_F(ClientSimTest, AKickIsNotTriedAgain) {
    startSim();
    ClientHarness c;
    quorvan_net::StreamRequest request = fullBand(10);
    request.reconnect = true;
    c.start(sim->port(), request);
    ASSERT_TRUE(c.waitForFrames(20000)) << c.status().message;
    ASSERT_EQ(sim->command("kick 1"), "ok kick 1");
    ASSERT_TRUE(c.waitForState(ClientState::kFailed)) << c.status().message;
    EXPECT_EQ(c.status().message, "Disconnected by the server");
    EXPECT_TRUE(waitForReceiverField(kSerial, "users", "0"));
    // No retry even with reconnect set.
    EXPECT_EQ(c.status().reconnections, 0u);
}

}  // namespace
}  // namespace client_test
