// Probing real servers: the simulator over HTTP and HTTPS, and scripted servers for
// greetings the simulator never sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/error_text.h"
#include "client/server_probe.h"
#include "common/free_port.h"
#include "support/hostile_server.h"
#include "support/loopback.h"
#include "support/scripted_server.h"
#include "support/sim_process.h"
#include "support/ws_frames.h"

namespace quorvan_net {
namespace {

// This is a generous budget for a simulator running as a separate process. The scripted cases that
// must time out pass 1000 instead.
const int kProbeTimeoutMs = 8000;

// start() launches one simulator per test, and TearDown requires it to stop cleanly. Looping tests
// stop and reset it themselves before the next start.
class ProbeSim : public ::testing::Test {
protected:
    void TearDown() override {
        if (sim) {
            EXPECT_TRUE(sim->stop()) << "the simulator did not stop cleanly";
        }
    }
    void start(std::vector<std::string> args = {}) {
        // Every simulator gets the same two receivers, A1 and D2, which is what expectSimReceivers
        // checks.
        args.insert(args.end(), {"--receiver", "rsp1a:A1", "--receiver", "rspduo:D2"});
        sim = std::make_unique<sim_test::SimProcess>(args);
    }
    ServerLink link(bool secure = false, const std::string& token = "", const std::string& path = "") const {
        // The host is always loopback and the port is the simulator's, in ServerLink field order.
        return ServerLink{secure, "127.0.0.1", sim->port(), path, token};
    }
    // The failure text of a probe that must fail.
    template <class Error>
    Error probeFailure(const ServerLink& target, const std::string& pin = "") {
        // Returns the caught error of the requested type. An error of another type propagates and
        // fails the test, and a probe that succeeds ends in runtime_error.
        try {
            probeServer(target, pin, kProbeTimeoutMs);
        } catch (const Error& e) {
            return e;
        }
        throw std::runtime_error("the probe did not fail as expected");
    }

    std::unique_ptr<sim_test::SimProcess> sim;
};

void expectSimReceivers(const ServerInfo& info) {
    ASSERT_EQ(info.receivers.size(), 2u);
    const Receiver& a = info.receivers[0];
    EXPECT_EQ(a.serial, "A1");
    EXPECT_EQ(a.name, "RSP1A");
    EXPECT_EQ(a.hwVer, 255);
    EXPECT_FALSE(a.dualTuner);
    EXPECT_FALSE(a.inUse);
    // The simulator reports A1's rates from 2e6 to 10e6 in steps of 2e6, and its maximum as the
    // last of them.
    EXPECT_EQ(a.rates, (std::vector<double>{2e6, 4e6, 6e6, 8e6, 10e6}));
    EXPECT_DOUBLE_EQ(a.maxRate, 10e6);
    EXPECT_EQ(info.receivers[1].serial, "D2");
    EXPECT_TRUE(info.receivers[1].dualTuner);
}

TEST_F(ProbeSim, PlainProbeLearnsReceiversFeaturesAndMargin) {
    start({"--max-margin", "13"});
    const ServerInfo info = probeServer(link(), "", kProbeTimeoutMs);
    EXPECT_TRUE(info.channels);
    EXPECT_EQ(info.maxMargin, 13);
    expectSimReceivers(info);
}

TEST_F(ProbeSim, TlsProbeWithThePinnedFingerprint) {
    start({"--no-channels"});
    // The simulator's own fingerprint is passed as the pin so its certificate is accepted.
    // --no-channels removes the feature from the welcome.
    const ServerInfo info = probeServer(link(true), sim->fingerprint(), kProbeTimeoutMs);
    EXPECT_FALSE(info.channels);
    expectSimReceivers(info);
}

TEST_F(ProbeSim, BasePathAndTokenReachTheServer) {
    start({"--base-path", "/sdr", "--token", "s3cret"});
    // Taking mark() before the probe lets waitForLine skip log lines from earlier connections.
    const size_t mark = sim->mark();
    expectSimReceivers(probeServer(link(false, "s3cret", "/sdr"), "", kProbeTimeoutMs));
    EXPECT_EQ(sim_test::lineField(sim->waitForLine("hello", mark), "may"), "1") << "the hello carried the token";
}

TEST_F(ProbeSim, UntrustedCertificateCarriesItsFingerprint) {
    start();
    // With no pin, TLS fails with a CertError carrying the same fingerprint the simulator reports.
    // The probe text is then just the error's message.
    const CertError e = probeFailure<CertError>(link(true));
    EXPECT_EQ(e.fingerprint, sim->fingerprint());
    EXPECT_EQ(userErrorText(e, ErrorSetting::kProbe), e.what());
}

TEST_F(ProbeSim, BlockedAddress) {
    start({"--block", "127.0.0.1"});
    const ClosedError e = probeFailure<ClosedError>(link());
    EXPECT_EQ(e.closeCode, 4003);
    EXPECT_EQ(userErrorText(e, ErrorSetting::kProbe), "Blocked by the server");
}

TEST_F(ProbeSim, FullServer) {
    // With zero places, every client is over the limit, and the close reason "0 of 0 users" is
    // reworded by userErrorText.
    start({"--max-users", "0"});
    const ClosedError e = probeFailure<ClosedError>(link());
    EXPECT_EQ(e.closeCode, 4005);
    EXPECT_EQ(userErrorText(e, ErrorSetting::kProbe), "The server is full: 0 of 0 users");
}

// Connecting while the description is fetched ends as connecting in turn: the same greeting
// on one WebSocket connection, whether the description names the endpoint tried or another.
TEST_F(ProbeSim, AnOverlappedOpeningGreetsOnOneConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool secure;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"plain", {}, false, ""},
        {"TLS", {}, true, ""},
        {"base path", {"--base-path", "/sdr"}, false, "/sdr"},
        {"another endpoint", {"--ws", "/elsewhere/iq"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.args);
        const size_t mark = sim->mark();
        // kOverlapped opens the WebSocket while the description is still being fetched. The socket
        // comes back open, so the case closes it with wsClose before stopping the simulator.
        OpenProbe probe = probeServerOpen(link(c.secure, "", c.path), c.secure ? sim->fingerprint() : "",
                                          kProbeTimeoutMs, nullptr, ProbeOpening::kOverlapped);
        expectSimReceivers(probe.info);
        ASSERT_TRUE(probe.socket);
        // The connection's line comes before its greeting's.
        ASSERT_FALSE(sim->waitForLine("hello", mark).empty());
        const std::vector<std::string> lines = sim->lines();
        // Exactly one line starting "connect " after the mark shows that a single WebSocket
        // connection served the greeting. This holds even when --ws named an endpoint other than
        // the default.
        EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                                [](const std::string& l) { return l.rfind("connect ", 0) == 0; }),
                  1);
        wsClose(*probe.socket);
        // Stopping and resetting here gives the next row a fresh simulator and leaves TearDown
        // nothing to stop.
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
}

// A failure reads the same either way.
TEST_F(ProbeSim, AnOverlappedOpeningFailsAsOneInTurn) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool secure;
    };
    const std::vector<Case> cases = {
        {"untrusted certificate", {}, true},
        {"full server", {"--max-users", "0"}, false},
        {"blocked address", {"--block", "127.0.0.1"}, false},
        {"no description", {"--http-status", "404"}, false},
    };
    // Each failure becomes its class tag plus the fingerprint or close code, so both openings must
    // agree on those, not only on the message. The derived catches come before NetError so they
    // are reached.
    const auto failureOf = [this](bool secure, ProbeOpening opening) -> std::string {
        try {
            probeServerOpen(link(secure), "", kProbeTimeoutMs, nullptr, opening);
        } catch (const CertError& e) {
            return std::string("cert ") + e.fingerprint + " " + e.what();
        } catch (const ClosedError& e) {
            return "closed " + std::to_string(e.closeCode) + " " + userErrorText(e, ErrorSetting::kProbe);
        } catch (const NetError& e) {
            return std::string("net ") + e.what();
        }
        return "no failure";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.args);
        const std::string inTurn = failureOf(c.secure, ProbeOpening::kInTurn);
        // Two "no failure" results would compare equal, so the in-turn opening must fail first.
        EXPECT_NE(inTurn, "no failure");
        EXPECT_EQ(failureOf(c.secure, ProbeOpening::kOverlapped), inTurn);
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
}

TEST_F(ProbeSim, DescriptionStatusIsNamed) {
    start({"--http-status", "404"});
    EXPECT_STREQ(probeFailure<NetError>(link()).what(), "not a Quorvan server (iqd.json: HTTP 404)");
}

const char kWelcome[] = R"({"type":"welcome","features":[]})";
const char kDevices[] = R"({"type":"devices","devices":[{"serial":"X9","hwVer":129}]})";

// A listener that would greet like a server, waiting where a description sends the client.
net_test::HostilePlan greeter() {
    net_test::HostilePlan plan;
    plan.frames = {net_test::serverFrame(1, kWelcome), net_test::serverFrame(1, kDevices)};
    return plan;
}

// A description that names a plain address on another port: the link's token never goes there,
// whether the link is protected (TLS, with its pin) or not.
TEST_F(ProbeSim, ATokenNeverGoesToAPlainAddressTheDescriptionNames) {
    net_test::HostileServer listener(greeter());
    // The listener has its own free port, so the named address shares the link's host but not its
    // port.
    const std::string named = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/iq";
    const struct {
        const char* name;
        bool secure;
        std::string reason;
    } cases[] = {
        {"pinned https link", true, "not encrypted like the link"},
        {"http link", false, "the link's token goes unencrypted only to 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator's description points the stream at the listener. Each row restarts the
        // simulator with the token the link sends.
        start({"--ws", named, "--token", "SECRET"});
        try {
            probeServer(link(c.secure, "SECRET"), c.secure ? sim->fingerprint() : "", kProbeTimeoutMs);
            ADD_FAILURE() << "the probe succeeded";
        } catch (const NetError& e) {
            // StartsWith is used because the plain-link reason ends with the simulator's port,
            // which changes on every start.
            EXPECT_THAT(e.what(), ::testing::StartsWith("refused the server's stream address " + named + ": " + c.reason));
            EXPECT_EQ(e.kind(), NetErrorKind::kProtocol);
        }
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
    // No connection and no token bytes may have reached the listener across both rows.
    EXPECT_TRUE(listener.visits().empty()) << "the named address was connected";
    EXPECT_FALSE(listener.received("SECRET"));
}

// TLS on another port of the link's host is the same named server: the token may go there.
TEST_F(ProbeSim, ATokenGoesOverTlsToAnotherPortOfTheLinksHost) {
    const int alt = test_common::freeLoopbackPort();
    // The simulator also serves TLS on alt and names a wss address there. The link itself is
    // plain, so the fingerprint passed as pin is what lets the TLS hop succeed.
    start({"--alt-port", std::to_string(alt), "--ws", "wss://127.0.0.1:" + std::to_string(alt) + "/iq", "--token",
           "s3cret"});
    const size_t mark = sim->mark();
    expectSimReceivers(probeServer(link(false, "s3cret"), sim->fingerprint(), kProbeTimeoutMs));
    EXPECT_EQ(sim_test::lineField(sim->waitForLine("hello", mark), "may"), "1") << "the hello carried the token";
}

// A "ws" member that would add a request of its own is refused before anything is sent for it.
TEST(ProbeHostile, AStreamAddressHoldingARequestIsRefusedWithNothingSent) {
    const struct {
        const char* name;
        const char* ws;
    } cases[] = {
        {"a request in the path", R"(/iq HTTP/1.1\r\nHost: victim\r\n\r\nGET /admin)"},
        {"a request in a word", R"(iq HTTP/1.1\r\nX: y)"},
        {"a header in the host", R"(ws://127.0.0.1\r\nX-Evil: 1\r\n:80/iq)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net_test::HostileServer server(net_test::HostilePlan::describing(std::string(R"({"ws":")") + c.ws + "\"}"));
        try {
            probeServer(ServerLink{false, "127.0.0.1", server.port(), "", "SECRET"}, "", kProbeTimeoutMs);
            ADD_FAILURE() << "the probe succeeded";
        } catch (const NetError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("refused the server's stream address ws://"));
            EXPECT_THAT(e.what(), ::testing::EndsWith(": invalid character in the address"));
        }
        const std::vector<net_test::HostileVisit> visits = server.visits();
        // A single visit, the description request, shows that nothing was sent to the refused
        // address.
        ASSERT_EQ(visits.size(), 1u) << "more than the description was asked for";
        EXPECT_THAT(visits[0].request, ::testing::StartsWith("GET /iqd.json HTTP/1.1\r\n"));
        EXPECT_FALSE(server.received("SECRET"));
    }
}

// A redirect moves the description, not the rule: the stream address is held to the link the
// user gave, and a token goes nowhere else.
TEST(ProbeHostile, TheStreamAddressIsHeldToTheLinkAfterARedirect) {
    net_test::HostileServer listener(greeter());
    const std::string named = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/iq";
    // moved serves a description naming the listener, and first answers with a 302 pointing to
    // moved.
    net_test::HostileServer moved(net_test::HostilePlan::describing(R"({"ws":")" + named + R"("})"));
    net_test::HostilePlan redirecting;
    redirecting.description =
        net_test::HostilePlan::redirectAnswer(302, "http://127.0.0.1:" + std::to_string(moved.port()) + "/iqd.json");
    net_test::HostileServer first(redirecting);
    try {
        probeServer(ServerLink{false, "127.0.0.1", first.port(), "", "SECRET"}, "", kProbeTimeoutMs);
        ADD_FAILURE() << "the probe succeeded";
    } catch (const NetError& e) {
        // The refusal names first's port, not moved's, so the token rule compares against the link
        // the user gave.
        EXPECT_EQ(e.what(), "refused the server's stream address " + named +
                                ": the link's token goes unencrypted only to 127.0.0.1:" + std::to_string(first.port()));
    }
    EXPECT_EQ(moved.visits().size(), 1u) << "the redirect was followed once";
    EXPECT_TRUE(listener.visits().empty());
    EXPECT_FALSE(listener.received("SECRET"));
}

// A server that describes itself, accepts the WebSocket and then sends `frames`, and
// waits for the client to go away.
class GreetingServer {
public:
    explicit GreetingServer(std::vector<std::string> frames)
        : server_([frames](int fd) {
              // ScriptedServer runs this for each connection. The request line decides between
              // answering the description and accepting a WebSocket.
              const std::string request = net_test::readUntil(fd, "\r\n\r\n");
              if (request.find("GET /iqd.json ") == 0) {
                  const std::string body = R"({"ws":"/iq"})";
                  net_test::sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                  return;
              }
              // After the upgrade, frames go out in order and the connection is held for up to
              // 15000 ms. This way the probe ends by its own choice or timeout, not because the
              // server closed.
              net_test::sendText(fd, net_test::upgradeAnswerTo(request));
              for (const std::string& frame : frames) net_test::sendText(fd, frame);
              net_test::waitForPeerClose(fd, 15000);
          }) {}

    ServerLink link() const { return ServerLink{false, "127.0.0.1", server_.port(), "", ""}; }

private:
    net_test::ScriptedServer server_;
};

std::string textFrame(const std::string& text) { return net_test::serverFrame(1, text); }

TEST(ProbeScripted, IgnoresBinaryAndStrayTextsAndTakesTheGreetingInAnyOrder) {
    // An opcode 2 binary frame and non-JSON text are skipped. Devices come before the welcome, and
    // a margin of 16.5 reads as 16.
    GreetingServer server({net_test::serverFrame(2, std::string("\x00\x01", 2)), textFrame("not json"),
                           textFrame(R"({"type":"devices","devices":[{"serial":"X9","hwVer":129}]})"),
                           textFrame(R"({"type":"welcome","features":["channels"],"max_margin":16.5})")});
    const ServerInfo info = probeServer(server.link(), "", kProbeTimeoutMs);
    EXPECT_TRUE(info.channels);
    EXPECT_EQ(info.maxMargin, 16);
    ASSERT_EQ(info.receivers.size(), 1u);
    EXPECT_EQ(info.receivers[0].serial, "X9");
}

TEST(ProbeScripted, NoAnswerWhenTheGreetingStaysIncomplete) {
    const struct {
        const char* name;
        std::vector<std::string> frames;
    } cases[] = {
        {"silent", {}},
        {"welcome only", {textFrame(R"({"type":"welcome","features":[]})")}},
        {"devices only", {textFrame(R"({"type":"devices","devices":[]})")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GreetingServer server(c.frames);
        try {
            // A 1000 ms budget keeps each row short. A half-finished greeting fails with the same
            // text as a silent server.
            probeServer(server.link(), "", 1000);
            ADD_FAILURE() << "the probe succeeded";
        } catch (const NetError& e) {
            EXPECT_STREQ(e.what(), "no answer from the server");
        }
    }
}

}  // namespace
}  // namespace quorvan_net
