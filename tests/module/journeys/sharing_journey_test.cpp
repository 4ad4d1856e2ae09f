// Sharing a receiver and the status lines: a listener's greyed gains and followed tuning,
// taking control, a full server's wait and retry, and the line of every state of the
// connection, certificate failures included.

#include <memory>

#include "journey.h"
#include "client/client.h"
#include "support/sim_client.h"

namespace module_test {
namespace {

// Another user of the simulator streaming through the project's own client.
class OtherUser {
public:
    // Streaming starts here in the constructor, with RSP1A at 2e6 and kTuning, so a journey can
    // wait for it right after building it. An empty token gives a user without one. The given
    // gains are what the host should later see as the controller's values.
    OtherUser(int port, const std::string& token, const quorvan_net::Gains& gains) {
        quorvan_net::StreamRequest request;
        request.serial = kRsp1a;
        request.hwVer = 255;
        request.rate = 2e6;
        request.frequency = kTuning;
        request.gains = gains;
        client.start(quorvan_net::ServerLink{false, "127.0.0.1", port, "", token}, "", request);
    }
    ::testing::AssertionResult waitForStreaming() {
        // Polls the client's state every 20 ms until kMenuWait runs out. On failure, the client's
        // own status message goes into the test output, so the server's reason shows.
        const auto deadline = std::chrono::steady_clock::now() + kMenuWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (client.status().state == quorvan_net::ClientState::kStreaming) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "the other user never streamed: " << client.status().message;
    }
    // The sample callback drops every buffer. This user only has to hold its place, and its
    // control when it has a token, on the simulator.
    quorvan_net::Client client{[](const float*, int) {}};
};

using SharingJourney = JourneyTest;

// `members` is spliced in raw, so it must be JSON members without braces. For example, server "u"
// and `"grdb": 40` give {"server": "u", "servers": {"u": {"serial": "SIM1A0001", "grdb": 40}}}.
// The top-level "server" names the entry the host loads.
std::string savedServerSettings(const std::string& server, const std::string& members) {
    return R"({"server": ")" + server + R"(", "servers": {")" + server + R"(": {"serial": "SIM1A0001", )" + members +
           "}}}";
}

// The controller's gains (LNA 3, reduction 50, AGC off) differ from the host's saved ones (1, 25,
// on). The menu's values then show whose gains are drawn, and the saved file shows that drawing
// them overwrote nothing.
TEST_F(SharingJourney, ListenerSeesGreyedGainsWithTheControllersValuesAndFollowsItsTuning) {
    startSim({"--token", kToken});
    OtherUser controller(sim->port(), kToken, quorvan_net::Gains{3, 50, 0});
    ASSERT_TRUE(controller.waitForStreaming());
    writeSettings(savedServerSettings(plainUrl(), R"("lna": 1, "grdb": 25, "agc": true)"));
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    ASSERT_TRUE(waitForReceivers());
    // The host's own tune happens before the RetuneLog exists. The later check on its last
    // frequency can then only be met by the controller's retune to 100.3e6.
    sigpath::sourceManager.tune(kTuning);
    RetuneLog retunes;

    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(user.waitForLine("Listening: another user is in control (1 other user)"));
    ASSERT_TRUE(user.waitFor("the controller's gains", [](const MenuFrame& f) {
        const Widget* lna = f.find(id::kLna);
        // The reduction slider and AGC box are dereferenced without a check, so this relies on
        // them being drawn whenever the LNA slider is.
        return lna != nullptr && lna->value == 3 && f.find(id::kGrdb)->value == 50 && !f.find(id::kAgc)->checked;
    }));
    const MenuFrame f = user.last();
    for (const char* gain : {id::kLna, id::kGrdb, id::kAgc}) EXPECT_TRUE(f.find(gain)->disabled) << gain;
    // The host's saved settings carry no token, so no Take control button is drawn at all.
    EXPECT_EQ(f.find(id::kTake), nullptr) << "no token, no control";
    const Widget* listen = f.line("Listening only: paste the link with the token to take control");
    ASSERT_NE(listen, nullptr) << f.describe();
    EXPECT_TRUE(listen->hasColour(kAmber));
    // The hint must be the very next widget after the amber listening line, not just somewhere in
    // the frame.
    EXPECT_EQ(f.indexOf(f.line("To take control, paste the link with its token (...#token=...)")), f.indexOf(listen) + 1) << "the hint under it";
    EXPECT_TRUE(f.hasLine("Tuning follows the receiver while listening"));
    // Expects `slide` to refuse a greyed slider, so a listener cannot change the receiver from the
    // menu.
    EXPECT_FALSE(user.slide(id::kGrdb, 30)) << "a greyed slider moved";

    // The controller tunes: SDR++ follows the receiver.
    controller.client.setFrequency(100.3e6);
    EXPECT_TRUE(user.waitFor("SDR++ following the receiver", [&](const MenuFrame&) {
        const std::vector<double> tuned = retunes.frequencies();
        return !tuned.empty() && tuned.back() == 100.3e6;
    }));

    // Showing the controller's gains saved nothing.
    unload();
    // Reads the file after unloading, so it holds what the host left. The saved values must still
    // be the written 1, 25 and true.
    const nlohmann::json settings = readSettings();
    EXPECT_EQ(savedField(settings, plainUrl(), "lna"), 1);
    EXPECT_EQ(savedField(settings, plainUrl(), "grdb"), 25);
    EXPECT_EQ(savedField(settings, plainUrl(), "agc"), true);
}

TEST_F(SharingJourney, ListenerWithTheRightTakesControl) {
    // Without `--token` the simulator gives every user the right to control. The controller, with
    // an empty token, streams, and the host is offered Take control as a listener with that right.
    startSim();
    OtherUser controller(sim->port(), "", quorvan_net::Gains{});
    ASSERT_TRUE(controller.waitForStreaming());
    writeSettings(savedServerSettings(plainUrl(), R"("grdb": 40)"));
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    ASSERT_TRUE(waitForReceivers());
    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(user.waitFor("the Take control button", [](const MenuFrame& f) { return f.find(id::kTake) != nullptr; }));
    const MenuFrame offered = user.last();
    const Widget* take = offered.find(id::kTake);
    EXPECT_EQ(take->label, "Take control");
    EXPECT_TRUE(take->forceSync && take->fillWidth);
    EXPECT_TRUE(user.last().find(id::kGrdb)->disabled);

    // The mark is taken before the click, so `waitForLine` only considers simulator lines written
    // after it, for up to 10000 ms.
    const size_t mark = sim->mark();
    ASSERT_TRUE(user.click(id::kTake));
    EXPECT_FALSE(sim->waitForLine("control id=", mark, 10000).empty());
    ASSERT_TRUE(user.waitForLine("You are in control (1 other user)"));
    EXPECT_EQ(user.last().find(id::kTake), nullptr);
    EXPECT_FALSE(user.last().find(id::kGrdb)->disabled);
    ASSERT_TRUE(user.slide(id::kGrdb, 33));
    // The simulator reports gain reduction under "gr". Seeing 33 there shows the slider now drives
    // the receiver.
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "gr", "33"));
}

TEST_F(SharingJourney, FullServerIsSaidThenWaitedForAndRetried) {
    // `--max-users 1` leaves a single place, which the occupant below takes.
    startSim({"--max-users", "1"});
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    ASSERT_TRUE(connectTo(plainUrl()));
    // The probe's own connection must be gone before another user takes the one place.
    ASSERT_TRUE(user.waitFor("the probe's connection to close", [&](const MenuFrame&) {
        // `rfind(..., 0) == 0` is a prefix test. The answer must begin with "ok users=0", so the
        // probe's connection has really closed.
        return sim->command("users").rfind("ok users=0", 0) == 0;
    }));
    // Kept in a `unique_ptr` so that `reset()` later frees the place while the host is waiting for
    // one.
    auto occupant = std::make_unique<sim_test::SimClient>(sim->port());
    occupant->greet();

    // A probe now is refused with the server's reason.
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(user.waitFor("the full server's refusal", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting("The server is full: ");
        return w != nullptr && w->hasColour(kRed);
    }));

    // Playing against the full server does not stop in red. It shows the amber wait line, "The
    // server is full (", and keeps retrying.
    play();
    ASSERT_TRUE(user.waitFor("the wait for a place", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting("The server is full (");
        return w != nullptr && w->hasColour(kAmber);
    }));
    occupant.reset();
    // 60 s is allowed here instead of the default wait, since the stream only starts after a
    // retry.
    ASSERT_TRUE(user.waitFor("the stream after the wait", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting(say::kStreaming);
        return w != nullptr && w->hasColour(kGreen);
    }, std::chrono::seconds(60)));
}

TEST_F(SharingJourney, StatusLinesOfConnectingListeningStreamingAndStopped) {
    // The server's best margin (16) is below the saved request (20), so the quality line must show
    // both numbers.
    startSim({"--token", kToken, "--max-margin", "16"});
    writeSettings(savedServerSettings(plainUrl(), R"("margin": 20)"));
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    ASSERT_TRUE(waitForReceivers());
    EXPECT_TRUE(user.last().hasLine(say::kPressPlay));

    // Connecting: the server is slow to answer the WebSocket.
    ASSERT_EQ(sim->command("upgrade-delay 2000").rfind("ok", 0), 0u);
    play();
    ASSERT_TRUE(user.waitForLine(say::kConnecting));
    EXPECT_FALSE(user.last().line(say::kConnecting)->coloured);

    // No token and nobody running the receiver: the listener's wait.
    ASSERT_TRUE(user.waitForLine("Not running: someone with control has to start it"));
    const MenuFrame waiting = user.last();
    EXPECT_TRUE(waiting.line("Not running: someone with control has to start it")->hasColour(kAmber));
    const Widget* listen = waiting.line("Listening only: paste the link with the token to take control");
    ASSERT_NE(listen, nullptr) << waiting.describe();
    EXPECT_TRUE(listen->hasColour(kAmber));
    EXPECT_TRUE(waiting.hasLine("To take control, paste the link with its token (...#token=...)")) << waiting.describe();

    // A controller starts it: the listener streams; 20 dB asked, 16 dB delivered.
    ASSERT_EQ(sim->command("upgrade-delay 0").rfind("ok", 0), 0u);
    OtherUser controller(sim->port(), kToken, quorvan_net::Gains{});
    ASSERT_TRUE(controller.waitForStreaming());
    ASSERT_TRUE(user.waitFor("the green streaming line", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting(say::kStreaming);
        return w != nullptr && w->hasColour(kGreen);
    }));
    EXPECT_TRUE(user.waitForLine("Quality: 16 dB (the server's best: 16 dB)"));

    // The receiver is unplugged: stopped, in red, also once SDR++ stops.
    ASSERT_EQ(sim->command(std::string("unplug ") + kRsp1a).rfind("ok", 0), 0u);
    const std::string unplugged = std::string(say::kStopped) + "the receiver was unplugged from the server";
    ASSERT_TRUE(user.waitForLine(unplugged));
    EXPECT_TRUE(user.last().line(unplugged)->hasColour(kRed));
    // After stopping, the red reason must stay drawn and come above the Press Play line.
    stopPlaying();
    const MenuFrame idle = user.draw();
    EXPECT_TRUE(idle.hasLine(unplugged)) << idle.describe();
    EXPECT_TRUE(idle.hasLine(say::kPressPlay));
    EXPECT_LT(idle.indexOf(idle.line(unplugged)), idle.indexOf(idle.line(say::kPressPlay)));
}

TEST_F(SharingJourney, CertificateFailureWhilePlayingStopsInRedAndOffersTrust) {
    startSim();
    std::string wrongPin = sim->fingerprint();
    // Changes only the first character: '0' becomes '1' and anything else becomes '0'. The saved
    // pin therefore never equals the simulator's fingerprint.
    wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
    writeSettings(savedServerSettings(tlsUrl(), R"("pin": ")" + wrongPin + R"(")"));
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    play();
    ASSERT_TRUE(user.waitFor("the stop in red", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting(say::kStopped);
        return w != nullptr && w->hasColour(kRed);
    }));
    ASSERT_TRUE(user.waitForLine(say::kOwnCertificate));
    EXPECT_EQ(user.last().lineStarting(say::kStopped)->text,
              std::string(say::kStopped) +
                  "certificate for 127.0.0.1 not trusted: the certificate does not match the pinned fingerprint; "
                  "self-signed");
    stopPlaying();
    const MenuFrame idle = user.draw();
    EXPECT_NE(idle.lineStarting(say::kStopped), nullptr) << idle.describe();
    EXPECT_TRUE(idle.hasLine(say::kOwnCertificate));
    // The prompt shows the first 47 characters of the real fingerprint as a line of its own.
    EXPECT_TRUE(idle.hasLine(sim->fingerprint().substr(0, 47)));

    // Trusting the shown certificate must be enough for the probe to list receivers and for Play
    // to stream.
    ASSERT_TRUE(user.click(id::kTrust));
    ASSERT_TRUE(waitForReceivers());
    ASSERT_TRUE(playAndWaitForStream());
}

}  // namespace
}  // namespace module_test
