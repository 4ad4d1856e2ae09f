// Several clients on one receiver: listeners waiting for it to run, a listener whose start
// was refused, taking control, a listener's channel held inside the received band, a full
// server, and the server's refusals.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"

namespace client_test {
namespace {

using quorvan_net::ClientState;
using Status = ClientHarness::Status;
namespace text = quorvan_net::session_text;

// Adds two setups: a simulator that writes dumps and needs kToken for control, and a one-user
// server filled by two harnesses.
class ClientSharingTest : public ClientSimTest {
protected:
    void startWithToken() { startSimWithDump({"--token", kToken}); }

    // A server with room for one user: the first streams, the second waits as "server full".
    void fillTheServer(ClientHarness& first, ClientHarness& second) {
        // ASSERT in a void helper only leaves the helper, which is why callers check
        // HasFatalFailure afterwards.
        startSim({"--max-users", "1"});
        first.start(sim->port(), fullBand());
        ASSERT_TRUE(first.waitForFrames(1000)) << first.status().message;
        second.start(sim->port(), fullBand());
        ASSERT_TRUE(second.waitForState(ClientState::kServerFull)) << second.status().message;
    }
};

TEST_F(ClientSharingTest, ListenersWaitForTheReceiverToRunAndStreamOnceItDoes) {
    startWithToken();
    ClientHarness noToken, staleToken;
    // One after the other, so that the first is user 1, whose dump is compared below.
    noToken.start(sim->port(), fullBand());
    // Waiting for this line fixes the order of ids; may=0 shows the tokenless client may not take
    // control.
    ASSERT_FALSE(sim->waitForLine("hello id=1 may=0").empty());
    staleToken.start(sim->port(), fullBand(), "an-old-token");
    for (ClientHarness* c : {&noToken, &staleToken})
        ASSERT_TRUE(c->waitForState(ClientState::kNotRunning)) << c->status().message;
    EXPECT_EQ(noToken.status().message, text::kNotRunning);
    EXPECT_EQ(noToken.status().listenMessage, text::kListenNoToken);
    EXPECT_EQ(staleToken.status().listenMessage, text::kListenStaleToken);

    ClientHarness controller;
    // Holds kToken, so this one starts the receiver.
    controller.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(controller.waitForFrames(1000)) << controller.status().message;
    // The listeners ask again every 3 s and then join the stream as it is.
    for (ClientHarness* c : {&noToken, &staleToken}) {
        ASSERT_TRUE(c->waitForFrames(20000)) << c->status().message;
        const Status s = c->status();
        EXPECT_EQ(s.state, ClientState::kStreaming);
        EXPECT_TRUE(s.controlKnown);
        EXPECT_FALSE(s.inControl);
        EXPECT_FALSE(s.mayTakeControl);
        EXPECT_TRUE(s.controlled);
    }
    // User 1 selected the device at least twice: the first attempt and at least one retry.
    EXPECT_GE(linesSince(0, "call id=1 fn=\"SelectDevice\"").size(), 2u);
    EXPECT_EQ(noToken.status().listenMessage, text::kListenNoToken);
    EXPECT_EQ(staleToken.status().listenMessage, text::kListenStaleToken);
    // The controller and both listeners.
    EXPECT_TRUE(controller.waitForStatus([](const Status& s) { return s.users == 3; }));
    EXPECT_TRUE(controller.status().inControl);

    // Although user 1 joined a stream another user started, its recording must match its own dump
    // value for value.
    const auto decoded = noToken.recorded();
    const auto intended = readDump<int16_t>(1);
    ASSERT_GE(intended.size(), decoded.size());
    EXPECT_EQ(fullBandMismatches(decoded, intended), 0u) << "of " << decoded.size() << " values";
}

TEST_F(ClientSharingTest, ListenerWhoseStartWasRefusedStartsAgainWhenTheReceiverRuns) {
    startWithToken();
    ClientHarness first;
    first.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(first.waitForFrames(1000)) << first.status().message;

    // The listener selects the running receiver; its "Init" is held until the controller left.
    auto transport = std::make_shared<GatedTransport>();
    // Closed before start, so the very first Init is held.
    transport->initCalls.close();
    ClientHarness listener(transport);
    listener.start(sim->port(), fullBand());
    ASSERT_TRUE(transport->initCalls.waitParked());
    const size_t since = sim->mark();
    // The controller leaves while the listener's Init is still held, so the Init meets a stopped
    // receiver.
    first.client.stop();
    ASSERT_FALSE(sim->waitForLine("stopped serial=SIM1A0001", since).empty());
    transport->initCalls.open();
    ASSERT_TRUE(listener.waitForState(ClientState::kNotRunning)) << listener.status().message;
    EXPECT_EQ(listener.status().message, text::kNotRunning);
    // A refused start delivers nothing.
    EXPECT_EQ(listener.frames(), 0u);

    // The next controller's start reaches the listener as a "control" message.
    ClientHarness second;
    // The new token holder starts the receiver, which the listener is then told about.
    second.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(listener.waitForFrames(20000)) << listener.status().message;
    EXPECT_EQ(listener.status().state, ClientState::kStreaming);
    // Two Init calls from user 2 since the mark: the refused one and the restart.
    EXPECT_EQ(linesSince(since, "call id=2 fn=\"Init\"").size(), 2u);
    EXPECT_FALSE(sim->waitForLine("init id=2 listener", since).empty());
    EXPECT_TRUE(second.status().inControl);
}

TEST_F(ClientSharingTest, TokenHolderTakesControlAndTunes) {
    startWithToken();
    ClientHarness first, second;
    first.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(first.waitForFrames(1000)) << first.status().message;
    second.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(second.waitForFrames(1000)) << second.status().message;
    Status s = second.status();
    EXPECT_FALSE(s.inControl);
    EXPECT_TRUE(s.mayTakeControl);
    // Holding the token yet listening, the second user may take control instead.
    EXPECT_EQ(s.listenMessage, "") << "a user who may take control is not told to paste a link";

    // A listener's tune moves nothing on the server.
    second.setFrequency(100.3e6);
    // The requested frequency shows in the status though the receiver stays at 100 MHz.
    ASSERT_TRUE(second.waitForStatus([](const Status& st) { return st.requestedFrequency == 100.3e6; }));
    EXPECT_EQ(receiverField(kSerial, "rf"), "100000000");

    const size_t since = sim->mark();
    second.client.takeControl();
    ASSERT_TRUE(second.waitForStatus([](const Status& st) { return st.inControl; }));
    EXPECT_FALSE(sim->waitForLine("control id=2 serial=SIM1A0001", since).empty());
    // The first user loses control but keeps the right to take it back.
    EXPECT_TRUE(first.waitForStatus([](const Status& st) { return !st.inControl && st.mayTakeControl; }));

    const size_t tuned = sim->mark();
    second.setFrequency(100.1e6);
    EXPECT_TRUE(waitForReceiverField(kSerial, "rf", "100100000"));
    // The first user keeps listening past the point where the new tuning reached its stream.
    const std::string retuned = sim->waitForLine("retuned id=1 ", tuned);
    ASSERT_FALSE(retuned.empty()) << "the new tuning never reached the first user's stream";
    // The frames field is how many frames user 1 had when the new tuning reached it; 20000 more
    // shows its stream survived the retune.
    EXPECT_TRUE(first.waitForFrames(std::stoull(sim_test::lineField(retuned, "frames")) + 20000))
        << "the first user keeps listening";
    EXPECT_TRUE(first.waitForStatus([](const Status& st) { return st.centreFrequency == 100.1e6; }));
}

TEST_F(ClientSharingTest, ListenersChannelIsHeldInsideTheReceivedBand) {
    startWithToken();
    ClientHarness controller, listener;
    controller.start(sim->port(), fullBand(), kToken);
    ASSERT_TRUE(controller.waitForFrames(1000)) << controller.status().message;
    listener.start(sim->port(), narrowChannel(48000, 100.2e6));
    ASSERT_TRUE(listener.waitForFrames(1000)) << listener.status().message;
    EXPECT_TRUE(listener.status().narrow);
    EXPECT_TRUE(waitForUserField(2, "channel", "100200000"));

    struct Case {
        double asked;
        const char* channel;
        const char* message;
    };
    // Half the band a listener may use: 0.45 * 2 MHz less half the channel's 48 kHz.
    for (const Case& k : {Case{102e6, "100876000", text::kOutsideBand}, Case{99e6, "99124000", text::kOutsideBand},
                          Case{100.3e6, "100300000", ""}}) {
        SCOPED_TRACE(k.asked);
        listener.setFrequency(k.asked);
        EXPECT_TRUE(waitForUserField(2, "channel", k.channel));
        // requestedFrequency keeps the asked value, not the clamped one.
        ASSERT_TRUE(listener.waitForStatus([&](const Status& s) { return s.requestedFrequency == k.asked; }));
        EXPECT_EQ(listener.status().tuneMessage, k.message);
        EXPECT_TRUE(listener.waitForStatus(
            [&](const Status& s) { return s.centreFrequency == std::stod(k.channel); }));
    }
    EXPECT_EQ(receiverField(kSerial, "rf"), "100000000") << "a listener never retunes the receiver";
    EXPECT_EQ(listener.status().state, ClientState::kStreaming);
}

TEST_F(ClientSharingTest, FullServerIsRetriedAfterItsWait) {
    ClientHarness first, second;
    fillTheServer(first, second);
    // Stops the test here if an assertion inside fillTheServer failed.
    if (HasFatalFailure()) return;
    EXPECT_EQ(second.status().message,
              "The server is full (1 of 1 users); this connects by itself as soon as a place is free");
    // The simulator logs the refusal with code 4005.
    EXPECT_FALSE(sim->waitForLine("refused addr=127.0.0.1 code=4005").empty());

    // Frees the only place on the server.
    first.client.stop();
    // The next attempt comes about 15 s after the refusal.
    ASSERT_TRUE(second.waitForFrames(1000, std::chrono::seconds(40))) << second.status().message;
    EXPECT_EQ(second.status().state, ClientState::kStreaming);
    EXPECT_FALSE(sim->waitForLine("connect id=2").empty());
}

TEST_F(ClientSharingTest, StopDuringTheFullServerWaitReturnsPromptly) {
    ClientHarness first, second;
    fillTheServer(first, second);
    if (HasFatalFailure()) return;
    // Well before the 15 s wait would end.
    EXPECT_LT(timedStop(second.client), std::chrono::seconds(5));
    EXPECT_EQ(second.status().state, ClientState::kIdle);
    // Stopping the waiting client leaves the streaming one alone.
    EXPECT_EQ(first.status().state, ClientState::kStreaming);
}

// One refusal case: simulator arguments, an optional command sent once streaming, and the status
// message expected.
struct Refusal {
    const char* name;
    std::vector<std::string> simArgs;
    const char* command;  // sent once streaming; nullptr: refused at once
    const char* message;
};

class ClientRefusalTest : public ClientSimTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ClientRefusalTest, RefusalEndsTheSessionWithItsMessage) {
    const Refusal& k = GetParam();
    startSim(k.simArgs);
    ClientHarness c;
    c.start(sim->port(), fullBand());
    // A command case streams first and then triggers the refusal; a null command expects the
    // refusal on connect.
    if (k.command) {
        ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
        // The simulator answers each accepted command with it prefixed by "ok ".
        EXPECT_EQ(sim->command(k.command), std::string("ok ") + k.command);
    }
    ASSERT_TRUE(c.waitForState(ClientState::kFailed)) << c.status().message;
    EXPECT_EQ(c.status().message, k.message);
    // A failure stays visible after stop.
    EXPECT_LT(timedStop(c.client), std::chrono::seconds(5));
    EXPECT_EQ(c.status().state, ClientState::kFailed);
    EXPECT_EQ(c.status().message, k.message);
}

// The last argument names each case after Refusal::name, so gtest lists
// Codes/ClientRefusalTest.RefusalEndsTheSessionWithItsMessage/Blocked4003 and .../Kicked4004.
INSTANTIATE_TEST_SUITE_P(Codes, ClientRefusalTest,
                         ::testing::Values(Refusal{"Blocked4003", {"--block", "127.0.0.1"}, nullptr,
                                                   "Blocked by the server"},
                                           Refusal{"Kicked4004", {}, "kick 1", "Disconnected by the server"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace client_test
