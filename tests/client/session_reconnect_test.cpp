// A session that loses its server: the silence watchdog, and connecting again after a loss
// when asked to, against a scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "net/net_error.h"
#include "protocol/close_codes.h"
#include "support/scripted_session.h"

namespace client_test {
namespace {

using namespace quorvan_net;
using Clock = std::chrono::steady_clock;

// Runs full sessions against a scripted transport and server to check what happens after the
// stream is lost. Retryable closes must lead to a counted reconnection. Unmendable losses must end
// in kFailed with a set message. A failed first connection must not be retried. A stop during the
// wait between tries must return quickly. Requests made before a loss must carry over to the next
// connection. The silence watchdog must warn, clear on data, fail past its limit, and pause while
// the receiver is stopped. The two control texts below switch the receiver's running flag as seen
// by the session. Each test waits on status snapshots taken from the test thread while the session
// runs on its own thread.
constexpr const char* kControlStopped =
    "{\"type\":\"control\",\"you\":true,\"may\":true,\"running\":false,\"controlled\":true,\"users\":1}";
constexpr const char* kControlRunning =
    "{\"type\":\"control\",\"you\":true,\"may\":true,\"running\":true,\"controlled\":true,\"users\":1}";

class SessionReconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        request.serial = "S1";
        request.hwVer = 255;
    }
    void TearDown() override { stopSession(); }

    void startSession() {
        transport.responder = script.responder();
        thread = std::thread([this] { runSession(host, transport, link, "", request); });
    }
    void stopSession() {
        host.stop = 1;
        if (thread.joinable()) thread.join();
    }
    ClientStatus status() { return host.status.snapshot(); }
    bool waitFor(const std::function<bool(const ClientStatus&)>& condition, int timeoutMs = 20000) {
        return waitUntil([&] { return condition(status()); }, timeoutMs);
    }
    bool waitForState(ClientState state, int timeoutMs = 20000) {
        return waitFor([&](const ClientStatus& st) { return st.state == state; }, timeoutMs);
    }
    // Streaming on connection `n` (1 for the first).
    bool waitForStreamingOn(int n) {
        // Checking the connection count as well keeps a streaming state left over from an earlier
        // connection from satisfying the wait.
        return waitFor([&](const ClientStatus& st) {
            return st.state == ClientState::kStreaming && transport.connections() == n;
        });
    }
    // Three bytes queued on the newest channel count as data for the silence watchdog.
    void sendData() { transport.latest()->queueBinary({0x00, 0x01, 0x02}); }

    ScriptedHost host;
    ScriptedTransport transport;
    ServerScript script;
    ServerLink link{true, "127.0.0.1", 8073, "", ""};
    StreamRequest request;
    std::thread thread;
};

// rfind from position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(SessionReconnectTest, ALostConnectionComesBackAndCountsTheComeback) {
    request.reconnect = true;
    startSession();
    ASSERT_TRUE(waitForStreamingOn(1)) << status().message;
    // A 1011 close is retryable. While waiting, the status shows kServerFull, attempt 1 and no
    // reconnection yet. Once streaming on the second connection, reconnections becomes 1, the
    // attempt goes back to 0 and the message is cleared.
    transport.latest()->queueClose(1011, "internal error");

    ASSERT_TRUE(waitForState(ClientState::kServerFull)) << status().message;
    const ClientStatus waiting = status();
    EXPECT_TRUE(startsWith(waiting.message,
                           "Connection lost (The server closed the connection: internal error); trying again in "))
        << waiting.message;
    EXPECT_NE(waiting.message.find(" s (attempt 1)"), std::string::npos) << waiting.message;
    EXPECT_EQ(waiting.reconnectAttempt, 1);
    EXPECT_EQ(waiting.reconnections, 0u);

    ASSERT_TRUE(waitForStreamingOn(2)) << status().message;
    EXPECT_EQ(status().reconnections, 1u);
    EXPECT_EQ(status().reconnectAttempt, 0);
    EXPECT_EQ(status().message, "");
}

TEST_F(SessionReconnectTest, LossesARetryCannotMendEndTheStream) {
    struct Case {
        const char* name;
        std::function<void(ScriptedTransport&, ScriptedChannel&)> lose;
        std::function<std::string(const std::string&, int)> answer;
        const char* message;
        int connections;
    };
    const auto closeWith = [](int code, const char* reason) {
        return [code, reason](ScriptedTransport&, ScriptedChannel& c) { c.queueClose(code, reason); };
    };
    const auto failNextConnect = [](std::function<void()> fail) {
        // Two connect failures are set up and the stream is closed with a retryable 1011, so the
        // retry's connect throws. The failed connect still counts, which is why the row expects 2
        // connections.
        return [fail](ScriptedTransport& t, ScriptedChannel& c) {
            t.failures = 2;
            t.failConnect = fail;
            c.queueClose(1011, "internal error");
        };
    };
    const Case cases[] = {
        {"blocked", closeWith(kCloseBlocked, "blocked"), nullptr, "Blocked by the server", 1},
        {"invalid token", closeWith(kCloseDisconnected, "token revoked"), nullptr, "Disconnected by the server", 1},
        {"normal close", closeWith(kCloseNormal, "bye"), nullptr, "The server closed the connection: bye", 1},
        {"unplugged", [](ScriptedTransport&, ScriptedChannel& c) { c.queueText("{\"type\":\"event\",\"event\":2}"); },
         nullptr, session_text::kUnplugged, 1},
        {"untrusted certificate on the way back",
         failNextConnect([] { throw CertError("certificate not trusted", "aa:bb"); }), nullptr,
         "certificate not trusted", 2},
        {"receiver gone on the way back", closeWith(1011, "internal error"),
         [](const std::string& fn, int attempt) -> std::string {
             // The error reaches SelectDevice only on its second attempt, the one made on the
             // reconnection.
             return fn == "SelectDevice" && attempt == 2 ? ",\"err\":1,\"lastError\":\"no such device\"" : "";
         },
         "SelectDevice refused: no such device", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, transport and script, so connection counts and scripted
        // answers never leak between rows.
        ScriptedHost caseHost;
        ScriptedTransport caseTransport;
        ServerScript caseScript;
        caseScript.answer = c.answer;
        caseTransport.responder = caseScript.responder();
        StreamRequest caseRequest = request;
        caseRequest.reconnect = true;
        std::thread session([&] { runSession(caseHost, caseTransport, link, "", caseRequest); });
        ASSERT_TRUE(waitUntil([&] { return caseHost.status.snapshot().state == ClientState::kStreaming; }, 20000));
        c.lose(caseTransport, *caseTransport.latest());
        // The result is kept and the thread joined before asserting. An early return from ASSERT
        // would leave the session thread joinable, which ends the program.
        const bool ended = waitUntil([&] { return caseHost.status.snapshot().state == ClientState::kFailed; }, 20000);
        caseHost.stop = 1;
        session.join();
        ASSERT_TRUE(ended) << caseHost.status.snapshot().message;
        EXPECT_EQ(caseHost.status.snapshot().message, c.message);
        EXPECT_EQ(caseTransport.connections(), c.connections);
        EXPECT_EQ(caseHost.status.snapshot().reconnections, 0u);
    }
}

TEST_F(SessionReconnectTest, AFirstConnectionThatFailsIsReportedNotRetried) {
    request.reconnect = true;
    // Reconnection is on, yet a refusal on the very first connect ends the session by itself. That
    // is why the thread can be joined without setting stop.
    transport.failures = 1;
    transport.failConnect = [] { throw NetError("connection refused", NetErrorKind::kRefused); };
    startSession();
    thread.join();
    EXPECT_EQ(status().state, ClientState::kFailed);
    EXPECT_EQ(status().message, "connection refused");
    EXPECT_EQ(transport.connections(), 1);
}

TEST_F(SessionReconnectTest, StopDuringTheWaitBeforeTheNextTryIsPrompt) {
    request.reconnect = true;
    startSession();
    ASSERT_TRUE(waitForStreamingOn(1)) << status().message;
    // Every later connect is refused. Attempt 2 shows once the first retry failed, and the session
    // is then in the roughly 2 s wait before the next try. The stop must return well within that
    // wait, leaving exactly 2 connections.
    transport.failures = 100;
    transport.failConnect = [] { throw NetError("connection refused", NetErrorKind::kRefused); };
    transport.latest()->queueClose(1001, "going away");
    // The second wait is about 2 s long.
    ASSERT_TRUE(waitFor([](const ClientStatus& st) { return st.reconnectAttempt == 2; })) << status().message;
    EXPECT_TRUE(startsWith(status().message, "Connection lost (connection refused); trying again in "))
        << status().message;
    const auto before = Clock::now();
    stopSession();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    std::printf("stop during the wait took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(transport.connections(), 2);
}

TEST_F(SessionReconnectTest, RequestsTakenBeforeALossAreWhatTheNextConnectionAsksFor) {
    request.reconnect = true;
    startSession();
    ASSERT_TRUE(waitForStreamingOn(1)) << status().message;
    // The margin is taken while streaming, and the wait confirms it was sent before the 1006
    // close. On the second connection, the text after the hello must repeat it.
    host.requests.setMargin(13);
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& text : transport.latest()->sentCopy())
            if (text == minMarginMessage(13)) return true;
        return false;
    })) << "the margin request never went out";
    transport.latest()->queueClose(1006, "");
    ASSERT_TRUE(waitForStreamingOn(2)) << status().message;
    const auto texts = transport.latest()->sentCopy();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[1], minMarginMessage(13));
}

TEST_F(SessionReconnectTest, SilenceWarnsWhileStreamingAndDataClearsIt) {
    // A 60 s limit lets the warning be seen without the stream failing. After three data messages
    // the silence is counted, and its count must be at least 3 s.
    request.stallTimeoutSeconds = 60;
    startSession();
    ASSERT_TRUE(waitForStreamingOn(1)) << status().message;
    for (int i = 0; i < 3; ++i) sendData();
    ASSERT_TRUE(waitFor([](const ClientStatus& st) { return startsWith(st.message, "No data from the server for "); }))
        << status().message;
    const ClientStatus warned = status();
    EXPECT_EQ(warned.state, ClientState::kStreaming);
    // The whole seconds are read from the text right after the prefix.
    const int first = std::stoi(warned.message.substr(std::string("No data from the server for ").size()));
    EXPECT_GE(first, 3);
    const std::string later = "No data from the server for " + std::to_string(first + 1) + " s";
    ASSERT_TRUE(waitFor([&](const ClientStatus& st) { return st.message == later; }))
        << "the count grows: " << status().message;
    sendData();
    // One data message clears the warning while the state stays kStreaming.
    ASSERT_TRUE(waitFor([](const ClientStatus& st) { return st.message.empty(); })) << status().message;
    EXPECT_EQ(status().state, ClientState::kStreaming);
}

TEST_F(SessionReconnectTest, SilenceBeyondTheLimitIsALossThatEndsTheStreamWithoutReconnection) {
    // No data is ever sent, so with a 1 s limit the stream fails on its first connection, and no
    // second connection is made.
    request.stallTimeoutSeconds = 1;
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kFailed)) << status().message;
    EXPECT_EQ(status().message, "no data from the server for 1 s");
    EXPECT_EQ(transport.connections(), 1);
}

TEST_F(SessionReconnectTest, AStoppedReceiverIsNoSilence) {
    request.stallTimeoutSeconds = 1;
    startSession();
    ASSERT_TRUE(waitForStreamingOn(1)) << status().message;
    transport.latest()->queueText(kControlStopped);
    ASSERT_TRUE(waitFor([](const ClientStatus& st) { return st.controlKnown && !st.running; }));
    // Well past the limit, nothing may happen while the controller keeps it stopped.
    EXPECT_FALSE(waitFor([](const ClientStatus& st) { return st.state != ClientState::kStreaming; }, 3000))
        << status().message;
    const auto resumed = Clock::now();
    transport.latest()->queueText(kControlRunning);
    ASSERT_TRUE(waitForState(ClientState::kFailed)) << "the silence counts again once it runs";
    EXPECT_EQ(status().message, "no data from the server for 1 s");
    // At least 900 ms pass after the running message before the failure, so the silence is counted
    // from the restart and not from before the stop.
    EXPECT_GE(Clock::now() - resumed, std::chrono::milliseconds(900)) << "counted from the restart";
}

}  // namespace
}  // namespace client_test
