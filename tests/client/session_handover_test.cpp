// A session started with what a probe already did (its description, its greeted channel),
// and the steps a start shows while connecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "protocol/control_messages.h"
#include "support/scripted_session.h"

namespace client_test {
namespace {

using namespace quorvan_net;

// The steps seen on the session thread as each part of a start begins.
class StepLog {
public:
    // Starts streaming sessions with and without a ProbeHandover and records which step the shared
    // status shows as each part of a start begins. The transport's fetch and connect hooks, and a
    // responder wrapped around every server call, append "event: step" entries to a StepLog. The
    // session runs on its own thread while the test thread reads that log, which is why the log is
    // locked. A handover may carry only a description or also an already greeted channel, and the
    // tests check which fetches, connections, greetings and calls that spares. Each test starts
    // through startSession, and TearDown's stopSession joins the thread whether or not the test
    // got that far.
    void note(const std::string& what, const ClientStatus& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(what + ": " + status.connectStep);
    }
    std::vector<std::string> entries() {
        // Returns a copy taken under the lock, so the test can compare it while the session thread
        // may still be adding entries.
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

class SessionHandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        request.serial = "S1";
        request.hwVer = 255;
        // The hooks take a fresh status snapshot on the session thread, so each entry shows the
        // step as it stood at that moment.
        transport.onFetch = [this] { steps.note("fetch", host.status.snapshot()); };
        transport.onConnect = [this] { steps.note("connect", host.status.snapshot()); };
    }
    // Joining here keeps a failed ASSERT from leaving a joinable std::thread, which would end the
    // program when destroyed.
    void TearDown() override { stopSession(); }

    // Every call the server gets is logged with the step shown as it was sent.
    ScriptedChannel::Responder loggingResponder(ScriptedChannel::Responder inner) {
        return [this, inner](const JsonValue& sent, ScriptedChannel& channel) {
            // Only messages typed "call" are logged, keyed by their "fn". The snapshot is taken
            // before the inner responder answers, so it shows the step the session was in when it
            // sent the call.
            if (stringMember(sent, "type") == "call") steps.note(stringMember(sent, "fn"), host.status.snapshot());
            inner(sent, channel);
        };
    }

    // A greeted channel as a probe leaves it, answering as `responder` does.
    std::unique_ptr<ProbeHandover> handover(bool withChannel, bool channelsOffered = true) {
        auto h = std::make_unique<ProbeHandover>();
        h->description.endpoint = Url{true, "127.0.0.1", 8073, "/iq"};
        h->description.maxMargin = 20;
        h->channelsOffered = channelsOffered;
        if (withChannel) {
            // A test's own probeResponder replaces the script's answers on the handed-over
            // channel, but is still wrapped so its calls are logged.
            probeChannel->responder = loggingResponder(probeResponder ? probeResponder : script.responder());
            h->channel = channelEnd(probeChannel);
        }
        return h;
    }

    void startSession(std::unique_ptr<ProbeHandover> handed = nullptr) {
        transport.responder = loggingResponder(script.responder());
        // The handover is moved into the lambda, and the lambda is mutable so runSession can take
        // it by move. The transport responder is set before the thread starts so the first fetch
        // already finds it.
        thread = std::thread([this, h = std::move(handed)]() mutable {
            runSession(host, transport, link, "", request, std::move(h));
        });
    }
    void stopSession() {
        // Setting the stop flag comes first, so the join does not wait on a session that would
        // otherwise stream forever.
        host.stop = 1;
        if (thread.joinable()) thread.join();
    }
    bool waitForState(ClientState state, int timeoutMs = 10000) {
        return waitUntil([&] { return host.status.snapshot().state == state; }, timeoutMs);
    }
    static std::vector<std::string> callsOf(ScriptedChannel& channel) {
        std::vector<std::string> calls = channel.sentCalls();
        // Empty names in sentCalls are dropped, so only named calls are compared.
        calls.erase(std::remove(calls.begin(), calls.end(), std::string()), calls.end());
        return calls;
    }

    ScriptedHost host;
    ScriptedTransport transport;
    ServerScript script;
    ScriptedChannel::Responder probeResponder;
    std::shared_ptr<ScriptedChannel> probeChannel = std::make_shared<ScriptedChannel>();
    ServerLink link{true, "127.0.0.1", 8073, "", ""};
    StreamRequest request;
    StepLog steps;
    std::thread thread;
};

TEST_F(SessionHandoverTest, WithoutAHandoverEveryStepIsShownInOrderAndClearedOnceStreaming) {
    startSession();
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    // Five entries, one per part of a start, each showing its own step. Once streaming, the step
    // is cleared to an empty string.
    EXPECT_EQ(steps.entries(), (std::vector<std::string>{
                                   "fetch: fetching the description",
                                   "connect: connecting the WebSocket (TLS)",
                                   "SelectDevice: selecting the receiver",
                                   "GetDeviceParams: reading its parameters",
                                   "Init: starting it",
                               }));
    EXPECT_EQ(host.status.snapshot().connectStep, "");
}

TEST_F(SessionHandoverTest, AHandedOverChannelIsNeitherFetchedNorConnectedNorGreetedAgain) {
    startSession(handover(true));
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    EXPECT_EQ(transport.descriptions(), 0);
    EXPECT_EQ(transport.connections(), 0);
    const std::vector<std::string> texts = probeChannel->sentCopy();
    ASSERT_FALSE(texts.empty());
    // The first text on the handed-over channel is the margin request, not a hello, because the
    // probe already greeted on it.
    EXPECT_EQ(texts[0], minMarginMessage(10)) << "the probe greeted already: no second hello";
    EXPECT_EQ(callsOf(*probeChannel), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init"}));
    EXPECT_EQ(host.status.snapshot().bestMargin, 20) << "the handed-over description's margin";
    // No fetch or connect entries appear. GetDeviceParams still shows the selection step, because
    // it goes out before the selection's reply arrives.
    EXPECT_EQ(steps.entries(), (std::vector<std::string>{
                                   "SelectDevice: selecting the receiver",
                                   "GetDeviceParams: selecting the receiver",
                                   "Init: starting it",
                               }));
}

// The server answers the selection only once the parameters were asked for: a session that
// waited for the selection's reply first would never start.
TEST_F(SessionHandoverTest, TheParametersAreAskedForWithoutWaitingForTheSelection) {
    // Shared so that copies of the responder all see the same held SelectDevice message.
    auto held = std::make_shared<JsonValue>();
    const ScriptedChannel::Responder inner = script.responder();
    // SelectDevice gets no answer until GetDeviceParams arrives; then the held selection is
    // answered first, followed by the parameters. A session that waited for the selection's reply
    // would stall here and never reach streaming.
    probeResponder = [inner, held](const JsonValue& sent, ScriptedChannel& channel) {
        const std::string fn = stringMember(sent, "fn");
        if (fn == "SelectDevice") {
            *held = sent;
            return;
        }
        if (fn == "GetDeviceParams") inner(*held, channel);
        inner(sent, channel);
    };
    startSession(handover(true));
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    EXPECT_EQ(callsOf(*probeChannel), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init"}));
}

TEST_F(SessionHandoverTest, ARefusedSelectionIsTriedAgainInTurnOnTheHandedOverChannel) {
    // The text returned is added to the reply of that call. Only the first attempt of SelectDevice
    // and GetDeviceParams gets the error; every other call gets an empty addition.
    script.answer = [](const std::string& fn, int attempt) -> std::string {
        if (attempt == 1 && (fn == "SelectDevice" || fn == "GetDeviceParams"))
            return ",\"err\":1,\"lastError\":\"not running: nobody started it\"";
        return "";
    };
    startSession(handover(true));
    // The refusal must first show as kNotRunning. The longer 15 s limit then leaves room for the
    // wait before the second try.
    ASSERT_TRUE(waitForState(ClientState::kNotRunning));
    ASSERT_TRUE(waitForState(ClientState::kStreaming, 15000)) << "the retry after 3 s";
    // Both calls are repeated in turn on the same channel: no new connection is made for the
    // retry.
    EXPECT_EQ(callsOf(*probeChannel), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "SelectDevice",
                                                                "GetDeviceParams", "Init"}));
}

TEST_F(SessionHandoverTest, TheHandedOverWelcomeDecidesWhetherNarrowRatesAreOffered) {
    struct Case {
        bool offered;
        ClientState end;
    };
    for (const Case c : {Case{true, ClientState::kStreaming}, Case{false, ClientState::kFailed}}) {
        SCOPED_TRACE(c.offered ? "channels offered" : "no channels");
        // Each case reuses the fixture, so the stop flag, the status and the probe channel are put
        // back before the next session starts.
        host.stop = 0;
        host.status.reset(ClientStatus{});
        probeChannel = std::make_shared<ScriptedChannel>();
        // A narrow rate of 62500 is requested in both cases. Whether the handed-over welcome
        // offered channels decides between streaming and failing with kNoNarrowRates.
        request.narrowRate = 62500;
        startSession(handover(true, c.offered));
        ASSERT_TRUE(waitForState(c.end)) << host.status.snapshot().message;
        if (!c.offered) {
            EXPECT_EQ(host.status.snapshot().message, session_text::kNoNarrowRates);
        }
        stopSession();
    }
}

TEST_F(SessionHandoverTest, ADescriptionAloneSparesOnlyTheFetch) {
    startSession(handover(false));
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    EXPECT_EQ(transport.descriptions(), 0);
    // With no channel handed over, only the fetch is spared. One connection is made and greeted
    // with a hello before the three calls.
    EXPECT_EQ(transport.connections(), 1);
    const std::vector<std::string> texts = transport.latest()->sentCopy();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], helloMessage(""));
    EXPECT_EQ(callsOf(*transport.latest()), (std::vector<std::string>{"SelectDevice", "GetDeviceParams", "Init"}));
}

// Only the first connection takes the handover: one after a loss starts from the beginning.
TEST_F(SessionHandoverTest, AConnectionAfterALossFetchesAndConnectsAnew) {
    // Reconnection must be on for the 1006 close to be tried again. The wait then expects exactly
    // one new fetch and one new connection, with a hello on that connection, showing the handover
    // is not reused.
    request.reconnect = true;
    startSession(handover(true));
    ASSERT_TRUE(waitForState(ClientState::kStreaming)) << host.status.snapshot().message;
    probeChannel->queueClose(1006, "gone");
    ASSERT_TRUE(waitUntil([&] { return transport.connections() == 1 && transport.descriptions() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return host.status.snapshot().reconnections == 1; }, 15000));
    EXPECT_EQ(transport.latest()->sentCopy().at(0), helloMessage(""));
}

}  // namespace
}  // namespace client_test
