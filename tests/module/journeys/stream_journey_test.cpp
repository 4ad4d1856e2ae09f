// Play and what follows: the simulator's carriers reaching the host where they belong, at the
// rate the host was told (full band and narrow channel), DC removal, tuning from SDR++ with
// its clamping, gains, and stopping or unloading while samples flow.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "iq_analysis.h"
#include "journey.h"

namespace module_test {
namespace {

// 2^19 = 524288 samples, about 0.26 s at 2 MS/s.
constexpr size_t kWindow = size_t(1) << 19;

class StreamJourney : public JourneyTest {
protected:
    // Connected to the simulator with RSP1A, lossless, tuned by the host to `frequency`.
    void connectLossless(double frequency = kTuning) {
        // Tests that need simulator options start it first. Otherwise a default simulator is
        // started here.
        if (!sim) startSim();
        ASSERT_NO_FATAL_FAILURE(loadAndSelect());
        ASSERT_TRUE(connectTo(plainUrl()));
        ASSERT_TRUE(pickReceiver(kRsp1a));
        // With "Lossless", the tests below can expect each carrier within 1 dB of its level in the
        // simulator.
        ASSERT_TRUE(user.choose(id::kMargin, "Lossless"));
        sigpath::sourceManager.tune(frequency);
    }

    // Samples that arrived after this call: the first `skip` are dropped, since they may
    // have been on their way before.
    std::vector<dsp::complex_t> freshSamples(size_t skip = kWindow) {
        // Restarts the tap and waits for `skip + kWindow` samples. With the default skip, a whole
        // window is dropped and the rest is returned. With skip 0, everything collected is
        // returned.
        tap->restart();
        EXPECT_TRUE(tap->waitFor(skip + kWindow)) << "too few samples reached the host";
        std::vector<dsp::complex_t> s = tap->samples();
        // When too few samples came, the failed expectation above is recorded and an empty vector
        // goes back.
        if (s.size() <= skip) return {};
        return std::vector<dsp::complex_t>(s.begin() + long(skip), s.end());
    }

    // Takes windows of samples until one shows that a change reached the host: samples made
    // before it may still be on their way, however many a busy machine holds back.
    ::testing::AssertionResult waitForSamples(const char* what,
                                              const std::function<bool(const std::vector<dsp::complex_t>&)>& arrived) {
        // Each pass takes a new window. Windows that still show the old state are simply discarded
        // until `arrived` holds or kMenuWait passes.
        const auto deadline = std::chrono::steady_clock::now() + kMenuWait;
        while (std::chrono::steady_clock::now() < deadline)
            if (arrived(freshSamples(0))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the samples never showed " << what;
    }

    // Twice kWindow holds the skipped window plus the kept one in the default call.
    std::unique_ptr<IqTap> tap = std::make_unique<IqTap>(2 * kWindow);
};

TEST_F(StreamJourney, PlayDeliversTheCarriersWhereTheyBelongAtTheReportedRate) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    ASSERT_TRUE(playAndWaitForStream());
    const MenuFrame f = user.last();
    // 2e6 is the simulator's default rate for RSP1A, since no rate was chosen.
    EXPECT_DOUBLE_EQ(hostSampleRate(), 2e6);
    const std::string streaming = f.lineStarting(say::kStreaming)->text;
    // Only the shape is checked, e.g. "Streaming 2 MS/s, 8000 kB/s (64.00 Mbit/s)". The throughput
    // varies with the machine.
    EXPECT_TRUE(std::regex_match(streaming, std::regex(R"(Streaming 2 MS/s, \d+ kB/s \(\d+\.\d\d Mbit/s\))"))) << streaming;
    EXPECT_TRUE(user.waitForLine("Quality: lossless"));
    EXPECT_TRUE(user.waitForLine(say::kInControl));

    // While streaming, everything up to the rate is greyed; quality, DC removal and gains are not.
    const MenuFrame g = user.last();
    for (const char* greyed :
         {id::kAddress, id::kServers, id::kScan, id::kConnect, id::kReceiver, id::kRate, id::kReconnect})
        EXPECT_TRUE(g.find(greyed) != nullptr && g.find(greyed)->disabled) << greyed << " in\n" << g.describe();
    for (const char* live : {id::kMargin, id::kDc, id::kLna, id::kGrdb, id::kAgc})
        EXPECT_TRUE(g.find(live) != nullptr && !g.find(live)->disabled) << live << " in\n" << g.describe();

    const std::vector<dsp::complex_t> s = freshSamples();
    // Offsets from the 100 MHz tuning: the strong carrier is at +200 kHz (-20 dBFS) and the weak
    // one at -300 kHz (-35 dBFS). At 450 kHz there is no carrier, so only noise below -60 may
    // show.
    EXPECT_NEAR(toneLevelDb(s, kStrongTone - kTuning, 2e6), -20, 1);
    EXPECT_NEAR(toneLevelDb(s, kWeakTone - kTuning, 2e6), -35, 1);
    EXPECT_LT(toneLevelDb(s, 450e3, 2e6), -60);

    // The mark precedes the stop, so the "disconnect" found must belong to this stop.
    const size_t mark = sim->mark();
    stopPlaying();
    EXPECT_FALSE(sim->waitForLine("disconnect", mark, 10000).empty());
    EXPECT_TRUE(user.waitForLine(say::kPressPlay));
    EXPECT_FALSE(user.last().find(id::kRate)->disabled);
}

TEST_F(StreamJourney, NarrowChannelArrivesAtItsOwnRate) {
    // Tuned to 100.15 MHz, the strong carrier lies at +50 kHz, inside the ±125 kHz of a 250 kS/s
    // channel. At -50 kHz there is no carrier, so it must read below -60.
    ASSERT_NO_FATAL_FAILURE(connectLossless(100.15e6));
    ASSERT_TRUE(user.choose(id::kRate, "250 kS/s (narrow: a channel of the band)"));
    ASSERT_TRUE(playAndWaitForStream());
    EXPECT_DOUBLE_EQ(hostSampleRate(), 250000);
    EXPECT_EQ(user.last().lineStarting(say::kStreaming)->text.rfind("Streaming 250 kS/s, ", 0), 0u);
    EXPECT_TRUE(user.waitForLine("A channel of the receiver's 2 MS/s band"));

    // kWindow / 4 is 131072 samples, about 0.52 s at 250 kS/s, dropped as possibly stale.
    const std::vector<dsp::complex_t> s = freshSamples(kWindow / 4);
    EXPECT_NEAR(toneLevelDb(s, kStrongTone - 100.15e6, 250000), -20, 1);
    EXPECT_LT(toneLevelDb(s, -50e3, 250000), -60);
}

TEST_F(StreamJourney, DcRemovalTakesOutACarrierAtTheCentreAndCanBeSwitchedWhileStreaming) {
    // A carrier right at the tuned frequency is a constant: the DC spike.
    startSim({"--carrier", "100000000:-20", "--carrier", "100200000:-26"});
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    ASSERT_TRUE(playAndWaitForStream());

    std::vector<dsp::complex_t> s = freshSamples();
    EXPECT_LT(toneLevelDb(s, 0, 2e6), -50);
    EXPECT_NEAR(toneLevelDb(s, 200e3, 2e6), -26, 1);

    ASSERT_TRUE(user.check(id::kDc, false));
    s = freshSamples();
    EXPECT_NEAR(toneLevelDb(s, 0, 2e6), -20, 1);
    EXPECT_NEAR(toneLevelDb(s, 200e3, 2e6), -26, 1);
    EXPECT_TRUE(waitForSettings("DC removal off", [](const nlohmann::json& j) {
        // The default `true` makes an absent key fail, so only a saved `false` passes.
        return j.is_object() && j.value("dcRemove", true) == false;
    }));

    ASSERT_TRUE(user.check(id::kDc, true));
    s = freshSamples();
    EXPECT_LT(toneLevelDb(s, 0, 2e6), -50);
}

TEST_F(StreamJourney, TuningFromSdrppReachesTheReceiverAndOutOfRangeIsClampedAndFollowed) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    ASSERT_TRUE(playAndWaitForStream());
    RetuneLog retunes;

    // At 100.1 MHz the strong carrier moves from +200 kHz to +100 kHz. Waiting for +200 kHz to go
    // quiet ensures the windows measured next were made after the retune.
    sigpath::sourceManager.tune(100.1e6);
    ASSERT_TRUE(waitForReceiverField(kRsp1a, "rf", "100100000"));
    ASSERT_TRUE(waitForSamples("the strong carrier leaving +200 kHz", [](const std::vector<dsp::complex_t>& w) {
        return toneLevelDb(w, kStrongTone - kTuning, 2e6) < -60;
    }));
    const std::vector<dsp::complex_t> s = freshSamples();
    EXPECT_NEAR(toneLevelDb(s, kStrongTone - 100.1e6, 2e6), -20, 1);
    // `draw()` makes a fresh frame, and `last()` prints that same frame if the line is there.
    EXPECT_EQ(user.draw().lineStarting("Out of range"), nullptr) << user.last().describe();

    // Beyond the receiver: the server clamps, the menu says so, and SDR++ follows.
    sigpath::sourceManager.tune(2.5e9);
    ASSERT_TRUE(user.waitForLine("Out of range: this receiver covers 1 kHz - 2000 MHz"));
    EXPECT_TRUE(user.last().line("Out of range: this receiver covers 1 kHz - 2000 MHz")->hasColour(kAmber));
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "rf", "2000000000"));
    ASSERT_TRUE(user.waitFor("SDR++ tuned to the clamped frequency", [&](const MenuFrame&) {
        const std::vector<double> f = retunes.frequencies();
        return !f.empty() && f.back() == 2e9;
    }));

    // Tuning back into range must clear the amber line again.
    sigpath::sourceManager.tune(kTuning);
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "rf", "100000000"));
    EXPECT_TRUE(user.waitFor("no clamping line", [](const MenuFrame& f) { return f.lineStarting("Out of range") == nullptr; }));
}

TEST_F(StreamJourney, GainsAndQualityReachTheServerWhileStreamingAndAreSaved) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    // Checked before Play: RSP1A's LNA runs from state 0 to 9 and gain reduction from 20 to 59 dB,
    // each with its left label drawn just before it.
    const MenuFrame idle = user.draw();
    const Widget* lna = idle.find(id::kLna);
    const Widget* grdb = idle.find(id::kGrdb);
    ASSERT_NE(lna, nullptr) << idle.describe();
    ASSERT_NE(grdb, nullptr) << idle.describe();
    EXPECT_EQ(lna->min, 0);
    EXPECT_EQ(lna->max, 9);
    EXPECT_EQ(lna->format, SmGui::FMT_STR_INT_DEFAULT);
    EXPECT_EQ(grdb->min, 20);
    EXPECT_EQ(grdb->max, 59);
    EXPECT_EQ(grdb->format, SmGui::FMT_STR_INT_DB);
    EXPECT_EQ(idle.indexOf(idle.leftLabel("LNA state")) + 1, idle.indexOf(lna));
    EXPECT_EQ(idle.indexOf(idle.leftLabel("Gain reduction")) + 1, idle.indexOf(grdb));
    EXPECT_EQ(idle.find(id::kAgc)->label, "AGC");
    EXPECT_TRUE(idle.find(id::kAgc)->checked);

    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(user.check(id::kAgc, false));
    ASSERT_TRUE(user.slide(id::kGrdb, 50));
    ASSERT_TRUE(user.slide(id::kLna, 4));
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "agc", "0"));
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "gr", "50"));
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "lna", "4"));
    EXPECT_EQ(user.draw().find(id::kGrdb)->value, 50);

    ASSERT_TRUE(user.choose(id::kMargin, "20 dB"));
    EXPECT_TRUE(user.waitForLine("Quality: 20 dB"));
    // The simulator's "users" answer must carry this user's margin of 20.
    EXPECT_NE(sim->command("users").find(" margin=20 "), std::string::npos) << sim->command("users");
    EXPECT_TRUE(waitForSettings("the gains", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "grdb") == 50 && savedField(j, plainUrl(), "lna") == 4 &&
               savedField(j, plainUrl(), "agc") == false && savedField(j, plainUrl(), "margin") == 20;
    }));
}

TEST_F(StreamJourney, StepGainsOfAnRtlSdrArriveWithTheStream) {
    startSim();
    // A stored step beyond the table shows as its last step.
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIMRTL001", "rate": 2048000.0, "lna": 99, "agc": false}}})");
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    ASSERT_TRUE(waitForReceivers());
    // No step table before the stream: only AGC.
    const MenuFrame idle = user.last();
    // The step table only comes with the stream, so before Play neither a step nor an LNA slider
    // is drawn, only AGC.
    EXPECT_EQ(idle.find(id::kStep), nullptr) << idle.describe();
    EXPECT_EQ(idle.find(id::kLna), nullptr);
    ASSERT_NE(idle.find(id::kAgc), nullptr);

    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(user.waitFor("the step slider", [](const MenuFrame& f) { return f.find(id::kStep) != nullptr; }));
    const MenuFrame f = user.last();
    const Widget* step = f.find(id::kStep);
    EXPECT_EQ(step->min, 0);
    EXPECT_EQ(step->max, 28);
    EXPECT_EQ(step->value, 28);
    EXPECT_EQ(f.indexOf(f.leftLabel("Gain")) + 1, f.indexOf(step)) << f.describe();
    const Widget* text = f.lineStarting("Step 28: ");
    ASSERT_NE(text, nullptr) << f.describe();
    EXPECT_TRUE(std::regex_match(text->text, std::regex(R"(Step 28: -?\d+\.\d dB)"))) << text->text;

    // The step index is sent as the receiver's "lna" field.
    ASSERT_TRUE(user.slide(id::kStep, 5));
    EXPECT_TRUE(waitForReceiverField(kRtlSdr, "lna", "5"));
    EXPECT_NE(user.draw().lineStarting("Step 5: "), nullptr) << user.last().describe();
    // A typed value beyond the range is held to the last step.
    ASSERT_TRUE(user.slide(id::kStep, 40));
    EXPECT_EQ(user.last().find(id::kStep)->value, 28);
    EXPECT_TRUE(waitForSettings("step 28", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "lna") == 28;
    }));
}

TEST_F(StreamJourney, StopWhileTheHostReadsNothingReturnsAndReleasesTheServer) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(tap->waitFor(1000));
    // The host stops reading: the source's next buffer waits in the stream.
    tap->hold(true);
    const size_t mark = sim->mark();
    finishesWithin("stop while the host reads nothing", [] { sigpath::sourceManager.stop(); }, std::chrono::seconds(20));
    EXPECT_FALSE(sim->waitForLine("disconnect", mark, 10000).empty());
    // Released after the stop, so the next Play can deliver samples again.
    tap->hold(false);
    EXPECT_TRUE(user.waitForLine(say::kPressPlay));

    // And it plays again.
    ASSERT_TRUE(playAndWaitForStream());
    EXPECT_NEAR(toneLevelDb(freshSamples(), kStrongTone - kTuning, 2e6), -20, 1);
}

TEST_F(StreamJourney, UnloadingWhileStreamingStopsFirstAndLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_TRUE(tap->waitFor(1000));
    const size_t mark = sim->mark();
    finishesWithin("unloading while streaming", [this] { unload(); }, std::chrono::seconds(20));
    EXPECT_FALSE(sim->waitForLine("disconnect", mark, 10000).empty());
    // Unloading must remove the module's source from SDR++'s list.
    for (const std::string& name : sigpath::sourceManager.getSourceNames()) EXPECT_NE(name, kSource);
    // Nothing is left running against the server.
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "running", "0"));
}

TEST_F(StreamJourney, ASilentServerIsShownAndADroppedOneIsWaitedForWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(connectLossless());
    // Reconnecting is switched on before Play, so losing the server leads to a retry instead of a
    // stop.
    ASSERT_TRUE(user.check(id::kReconnect, true));
    ASSERT_TRUE(playAndWaitForStream());

    // The receiver delivers nothing for 8 s: the warning comes under the streaming line.
    ASSERT_EQ(sim->command("stall 8000"), "ok stall 8000");
    ASSERT_TRUE(user.waitFor("the silence warning", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting("No data from the server for ");
        return w != nullptr && w->hasColour(kAmber) && f.lineStarting(say::kStreaming) != nullptr;
    }));
    ASSERT_TRUE(user.waitFor("the warning gone with the data", [](const MenuFrame& f) {
        return f.lineStarting("No data from the server for ") == nullptr && f.lineStarting(say::kStreaming) != nullptr;
    }));

    // The server goes away: the menu says when it tries again.
    const std::string port = std::to_string(sim->port());
    const std::string altPort = std::to_string(sim->altPort());
    ASSERT_TRUE(sim->stop());
    ASSERT_TRUE(user.waitFor("the wait before trying again", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting("Connection lost (");
        return w != nullptr && w->hasColour(kAmber) && w->text.find("; trying again in ") != std::string::npos;
    }));
    startSim({"--port", port, "--alt-port", altPort});
    ASSERT_TRUE(user.waitFor("streaming again", [](const MenuFrame& f) {
        return f.lineStarting(say::kStreaming) != nullptr;
    }));
    // Samples must flow again through the same source after the reconnect.
    EXPECT_FALSE(freshSamples().empty());
}

}  // namespace
}  // namespace module_test
