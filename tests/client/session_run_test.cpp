// Whole sessions on their own thread against a scripted server: the order of the calls,
// the listener's waits, refusals, closes and the way out.
#include <gtest/gtest.h>

#include <thread>

#include "net/net_error.h"
#include "protocol/control_messages.h"
#include "protocol/json_value.h"
#include "support/scripted_session.h"

namespace client_test {
namespace {

using namespace quorvan_net;

// Each test runs runSession on its own thread against a ScriptedTransport. The ServerScript
// answers the calls, and the test watches the host status from outside.
class SessionRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        request.serial = "S1";
        request.hwVer = 255;
    }
    // Stopping here means a test that fails an assertion early does not destroy a joinable
    // std::thread, which would call std::terminate.
    void TearDown() override { stopSession(); }

    // The responder is installed before the thread starts, so it is already in place for the
    // session's first connection.
    void startSession() {
        transport.responder = script.responder();
        thread = std::thread([this] { runSession(host, transport, link, "", request); });
    }
    // The session thread watches the host's stop flag. Calling this again after a join only sets
    // the flag.
    void stopSession() {
        host.stop = 1;
        if (thread.joinable()) thread.join();
    }

    bool waitForState(ClientState state, int timeoutMs = 10000) {
        return waitUntil([&] { return host.status.snapshot().state == state; }, timeoutMs);
    }
    // Reads the calls from the most recent connection. It returns an empty list while no
    // connection has been made yet.
    std::vector<std::string> calls() {
        auto channel = transport.latest();
        return channel ? channel->sentCalls() : std::vector<std::string>{};
    }
    // Drops the empty entries, leaving only the names of the calls in the order they were sent.
    static std::vector<std::string> withoutTexts(std::vector<std::string> calls) {
        calls.erase(std::remove(calls.begin(), calls.end(), std::string()), calls.end());
        return calls;
    }

    ScriptedHost host;
    ScriptedTransport transport;
    ServerScript script;
    ServerLink link{true, "127.0.0.1", 8073, "", ""};
    StreamRequest request;
    std::thread thread;
};

TEST_F(SessionRunTest, GreetsSelectsStartsAndReleasesOnStop) {
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    auto channel = transport.latest();
    const auto texts = channel->sentCopy();
    // There are at least five texts: hello, the margin of 10, and the three setup calls.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], helloMessage(""));
    EXPECT_EQ(texts[1], minMarginMessage(10));
    EXPECT_EQ(withoutTexts(calls()), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init"}));

    // Stopping a streaming session sends Uninit and then ReleaseDevice, and closes the channel.
    stopSession();
    EXPECT_EQ(withoutTexts(calls()),
              (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init", "Uninit", "ReleaseDevice"}));
    EXPECT_TRUE(channel->closed());
}

TEST_F(SessionRunTest, AListenerRetriesSelectionUntilTheReceiverRuns) {
    // attempt counts the calls of each fn. Only the first SelectDevice is refused with a "not
    // running" reason; later ones succeed.
    script.answer = [](const std::string& fn, int attempt) -> std::string {
        if (fn == "SelectDevice" && attempt == 1) return ",\"err\":1,\"lastError\":\"not running: nobody started it\"";
        return "";
    };
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kNotRunning));
    EXPECT_EQ(host.status.snapshot().message, session_text::kNotRunning);
    EXPECT_EQ(host.status.snapshot().listenMessage, session_text::kListenNoToken);
    // The longer timeout leaves room for the 3 s wait before the retry.
    ASSERT_TRUE(waitForState(ClientState::kStreaming, 15000)) << "the retry after 3 s";
    EXPECT_EQ(withoutTexts(calls()), (std::vector<std::string>{"SelectDevice", "SelectDevice", "GetDeviceParams", "Init"}));
}

TEST_F(SessionRunTest, StopDuringTheListenersWaitSendsNothingMore) {
    script.answer = [](const std::string& fn, int) -> std::string {
        return fn == "SelectDevice" ? ",\"err\":1,\"lastError\":\"not running\"" : "";
    };
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kNotRunning));
    // A stop during the wait ends the session before a second SelectDevice is sent. The
    // expectation below requires the channel to be left open.
    stopSession();
    EXPECT_EQ(withoutTexts(calls()), (std::vector<std::string>{"SelectDevice"}));
    EXPECT_FALSE(transport.latest()->closed());
}

TEST_F(SessionRunTest, AListenersRefusedInitWaitsForTheControllerToStart) {
    // With you and may false the session is a listener. Its first Init is refused as not running,
    // and it waits for a control message instead of failing.
    script.you = false;
    script.may = false;
    script.answer = [](const std::string& fn, int attempt) -> std::string {
        return fn == "Init" && attempt == 1 ? ",\"err\":1,\"lastError\":\"not running: stopped\"" : "";
    };
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kNotRunning));
    // A control message with running true ends the wait, and Init is sent a second time.
    transport.latest()->queueText(
        "{\"type\":\"control\",\"you\":false,\"may\":false,\"running\":true,\"controlled\":true,\"users\":2}");
    ASSERT_TRUE(waitForState(ClientState::kStreaming));
    EXPECT_EQ(withoutTexts(calls()), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init", "Init"}));
}

// None of these cases retries. runSession ends in kFailed after exactly one connection, so each
// case can run on this thread.
TEST_F(SessionRunTest, RefusalsAndServerEventsEndInFailure) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&, int)> answer;
        double narrowRate;
        bool offerChannels;
        const char* message;
    };
    const Case cases[] = {
        {"select refused", [](const std::string& fn, int) -> std::string {
             // A refusal that carries lastError reads "fn refused: reason". One with only an err
             // code reads "fn refused (error N)".
             return fn == "SelectDevice" ? ",\"err\":1,\"lastError\":\"no such device\"" : "";
         }, 0, true, "SelectDevice refused: no such device"},
        {"parameters refused", [](const std::string& fn, int) -> std::string {
             return fn == "GetDeviceParams" ? ",\"err\":5" : "";
         }, 0, true, "GetDeviceParams refused (error 5)"},
        {"init refused in control", [](const std::string& fn, int) -> std::string {
             return fn == "Init" ? ",\"err\":1,\"lastError\":\"frequency out of range\"" : "";
         }, 0, true, "Init refused: frequency out of range"},
        {"narrow without channels", nullptr, 48000, false, session_text::kNoNarrowRates},
    };
    for (const Case& c : cases) {
        ScriptedHost caseHost;
        ScriptedTransport caseTransport;
        ServerScript caseScript;
        caseScript.answer = c.answer;
        caseScript.offerChannels = c.offerChannels;
        caseTransport.responder = caseScript.responder();
        StreamRequest caseRequest = request;
        caseRequest.narrowRate = c.narrowRate;
        runSession(caseHost, caseTransport, link, "", caseRequest);  // returns by itself
        const ClientStatus st = caseHost.status.snapshot();
        EXPECT_EQ(st.state, ClientState::kFailed) << c.name;
        EXPECT_EQ(st.message, c.message) << c.name;
        EXPECT_EQ(caseTransport.connections(), 1) << c.name;
    }
}

TEST_F(SessionRunTest, AnUnpluggedReceiverEndsTheStream) {
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kStreaming));
    // Event 2 ends the stream on its own, so the thread is joined without any stop.
    transport.latest()->queueText("{\"type\":\"event\",\"event\":2}");
    ASSERT_TRUE(waitForState(ClientState::kFailed));
    EXPECT_EQ(host.status.snapshot().message, session_text::kUnplugged);
    thread.join();
}

// A stated rate of 1e300 once made every count downstream overflow; a text too large for
// the reader once took a gigabyte to hold. Either now ends the stream as a protocol error.
TEST_F(SessionRunTest, AnImplausibleRateOrAnOversizedMessageEndsTheStream) {
    const struct {
        const char* name;
        std::string text;
        const char* messageStart;
    } cases[] = {
        {"rate 1e300", "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1e300}",
         "the server stated an implausible sample rate: 1e+300 S/s"},
        {"too large", "{\"type\":\"info\",\"x\":\"" + std::string(kMessageLimits.bytes, 'a') + "\"}",
         "a message from the server is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost caseHost;
        ScriptedTransport caseTransport;
        caseTransport.responder = script.responder();
        // Each case has its own host, transport and thread. Only the shared script's responder is
        // reused.
        std::thread session([&] { runSession(caseHost, caseTransport, link, "", request); });
        ASSERT_TRUE(waitUntil([&] { return caseHost.status.snapshot().state == ClientState::kStreaming; }));
        // The text holds kMessageLimits.bytes letters plus its JSON wrapper, so it is larger than
        // the limit.
        caseTransport.latest()->queueText(c.text);
        EXPECT_TRUE(waitUntil([&] { return caseHost.status.snapshot().state == ClientState::kFailed; }));
        caseHost.stop = 1;
        session.join();
        EXPECT_EQ(caseHost.status.snapshot().message.rfind(c.messageStart, 0), 0u) << caseHost.status.snapshot().message;
        // No item was queued at a rate above 1e8 before the stream ended.
        for (const StreamItem& item : caseHost.itemsCopy()) EXPECT_LE(item.rate, 1e8);
    }
}

TEST_F(SessionRunTest, ServerClosesBecomeTheTextsUsersSee) {
    const std::tuple<int, const char*, const char*> cases[] = {
        {4003, "blocked", "Blocked by the server"},
        {4004, "disconnected by the operator", "Disconnected by the server"},
        {1011, "internal error", "The server closed the connection: internal error"},
    };
    // Codes 4003 and 4004 get fixed texts. Any other code becomes "The server closed the
    // connection: " followed by the reason.
    for (const auto& [code, reason, message] : cases) {
        ScriptedHost caseHost;
        ScriptedTransport caseTransport;
        caseTransport.responder = script.responder();
        caseTransport.failures = 1;
        // C++17 lambdas cannot capture structured bindings, so code and reason are copied in
        // through init-captures.
        caseTransport.failConnect = [code = code, reason = reason] { throw ClosedError(reason, code); };
        runSession(caseHost, caseTransport, link, "", request);
        EXPECT_EQ(caseHost.status.snapshot().state, ClientState::kFailed) << code;
        EXPECT_EQ(caseHost.status.snapshot().message, message) << code;
    }
}

// The fingerprint from the certificate error is carried into the status next to the error's text.
TEST_F(SessionRunTest, AnUntrustedCertificateLeavesItsFingerprint) {
    transport.failures = 1;
    transport.failConnect = [] { throw CertError("certificate not trusted", "aa:bb"); };
    startSession();
    thread.join();
    const ClientStatus st = host.status.snapshot();
    EXPECT_EQ(st.state, ClientState::kFailed);
    EXPECT_EQ(st.message, "certificate not trusted");
    EXPECT_EQ(st.certFingerprint, "aa:bb");
}

TEST_F(SessionRunTest, AFullServerIsWaitedForAndStopEndsTheWait) {
    // The first connection is refused as full with code 4005. Its reason "8 of 8 users" reappears
    // in parentheses in the user's message.
    transport.failures = 100;
    transport.failConnect = [] { throw ClosedError("server full: 8 of 8 users", 4005); };
    // An item queued before the session starts must be gone once the server is found full.
    host.pushStreamItem(StreamItem{});
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kServerFull));
    EXPECT_EQ(host.status.snapshot().message,
              "The server is full (8 of 8 users); this connects by itself as soon as a place is free");
    EXPECT_TRUE(host.itemsCopy().empty()) << "the queue is cleared";
    const auto before = std::chrono::steady_clock::now();
    // The stop must cut the 15 s wait short; only one connection has been made by then, and the
    // state stays kServerFull.
    stopSession();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "well before the 15 s wait ends";
    EXPECT_EQ(transport.connections(), 1);
    EXPECT_EQ(host.status.snapshot().state, ClientState::kServerFull);
}

TEST_F(SessionRunTest, StopWhileAwaitingAReplyWritesNoFailure) {
    // Because the SelectDevice reply never arrives, the session is still waiting when stopped, and
    // the stop writes no failure over kConnecting.
    script.answer = [](const std::string& fn, int) -> std::string { return fn == "SelectDevice" ? "-" : ""; };
    // "-" makes an unparsable reply, so the call is never answered.
    startSession();
    ASSERT_TRUE(waitUntil([&] { return !calls().empty(); }));
    stopSession();
    EXPECT_EQ(host.status.snapshot().state, ClientState::kConnecting);
}

}  // namespace
}  // namespace client_test
