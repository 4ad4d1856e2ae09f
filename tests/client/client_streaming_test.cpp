// The client against the simulator: what it delivers (bit-exact against the values the
// simulator meant to send, carriers at their offsets), quality margins, the real profile,
// narrow channels, tuning and gains, stopping, and a sink slower than the stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "client_fixture.h"
#include "protocol/device_params.h"
#include "support/decoded_stream.h"

namespace client_test {
namespace {

using quorvan_net::ClientState;
using quorvan_net::Gains;
using sim_test::toDb;
using sim_test::toneAmplitude;
using Status = ClientHarness::Status;

class ClientStreamingTest : public ClientSimTest {
protected:
    void expectFullBandBitExact(const ClientHarness& c, int userId) {
        const auto decoded = c.recorded();
        ASSERT_GT(decoded.size(), 0u);
        const auto intended = readDump<int16_t>(userId);
        ASSERT_GE(intended.size(), decoded.size());
        EXPECT_EQ(fullBandMismatches(decoded, intended), 0u) << "of " << decoded.size() << " values";
    }

    void expectChannelBitExact(const ClientHarness& c, int userId) {
        const auto decoded = c.recorded();
        ASSERT_GT(decoded.size(), 0u);
        const auto intended = readDump<int32_t>(userId);
        ASSERT_GE(intended.size(), decoded.size());
        EXPECT_EQ(channelMismatches(decoded, intended, c.lastDecimation()), 0u) << "of " << decoded.size() << " values";
    }

    // The update lines from `since` on, after waiting for one that holds `needle`.
    std::vector<std::string> updatesUntil(size_t since, const std::string& needle) {
        EXPECT_TRUE(pollUntil([&] {
            for (const auto& line : linesSince(since, "update id=1 "))
                if (line.find(needle) != std::string::npos) return true;
            return false;
        })) << "no update with " << needle;
        return linesSince(since, "update id=1 ");
    }

    // The session stamps a tune before sending it, so once the simulator has logged it (seen
    // at `seen`), the next tune is due at once from 50 ms after that on.
    static void waitUntilTuneDue(std::chrono::steady_clock::time_point seen) {
        std::this_thread::sleep_until(seen + std::chrono::milliseconds(50));
    }
};

TEST_F(ClientStreamingTest, LosslessFullBandIsBitExactWithCarriersAtTheirOffsets) {
    startSimWithDump();
    ClientHarness c;
    c.start(sim->port(), fullBand(0));
    ASSERT_TRUE(c.waitForState(ClientState::kStreaming)) << c.status().message;
    ASSERT_TRUE(c.waitForRecorded(100000));
    expectFullBandBitExact(c, 1);

    const auto iq = c.recorded();
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, 100000, kRate, kStrongTone - kTuning)), -20, 0.5);
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, 100000, kRate, kWeakTone - kTuning)), -35, 0.5);
    EXPECT_LT(toDb(toneAmplitude(iq, 0, 100000, kRate, kTuning - kStrongTone)), -60) << "no mirror";
    EXPECT_LE(c.largestCall(), quorvan_net::kMaxSinkFrames);
    EXPECT_EQ(c.formats(), 1u) << "no failure asked for a fresh start";

    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.throughput > 0 && s.gainsKnown; }));
    const Status s = c.status();
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(s.currentMargin, 0);
    EXPECT_EQ(s.outputRate, kRate);
    EXPECT_EQ(s.deviceRate, kRate);
    EXPECT_EQ(s.centreFrequency, kTuning);
    EXPECT_FALSE(s.narrow);
    EXPECT_TRUE(s.controlKnown);
    EXPECT_TRUE(s.inControl);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.users, 1);
    EXPECT_EQ(s.gainReduction, 40);
    EXPECT_EQ(s.agc, 1);
    EXPECT_EQ(s.droppedPackets, 0u);
    EXPECT_EQ(receiverField(kSerial, "rf"), "100000000");
    EXPECT_EQ(receiverField(kSerial, "rate"), "2000000");
}

class ClientMarginTest : public ClientStreamingTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClientMarginTest, MarginIsReportedAndDecodesToTheQuantisedValues) {
    startSimWithDump();
    ClientHarness c;
    c.start(sim->port(), fullBand(GetParam()));
    ASSERT_TRUE(c.waitForState(ClientState::kStreaming)) << c.status().message;
    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.currentMargin >= 0; }));
    EXPECT_EQ(c.status().currentMargin, GetParam());
    ASSERT_TRUE(c.waitForRecorded(60000));
    expectFullBandBitExact(c, 1);
    const auto iq = c.recorded();
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, 60000, kRate, kStrongTone - kTuning)), -20, 1.0);
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, 60000, kRate, kWeakTone - kTuning)), -35, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Margins, ClientMarginTest, ::testing::Values(10, 13, 16, 20, 26),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dB"; });

TEST_F(ClientStreamingTest, MarginChangedWhileStreamingKeepsDecodingBitExactly) {
    startSimWithDump();
    ClientHarness c;
    c.start(sim->port(), fullBand(0));
    ASSERT_TRUE(c.waitForRecorded(20000)) << c.status().message;
    c.setMargin(20);
    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.currentMargin == 20; }));
    EXPECT_TRUE(pollUntil([&] { return userField(1, "margin") == "20"; }));
    const uint64_t atChange = c.frames();
    ASSERT_TRUE(c.waitForFrames(atChange + 60000));
    expectFullBandBitExact(c, 1);
    EXPECT_EQ(c.formats(), 1u);
}

TEST_F(ClientStreamingTest, RealProfileIsBitExact) {
    startSimWithDump({"--real"});
    ClientHarness c;
    c.start(sim->port(), fullBand(0));
    ASSERT_TRUE(c.waitForRecorded(60000)) << c.status().message;
    expectFullBandBitExact(c, 1);
    EXPECT_EQ(c.formats(), 1u);
}

TEST_F(ClientStreamingTest, NarrowChannelInsideTheBandIsCutAtItsCentre) {
    startSimWithDump();
    ClientHarness c;
    c.start(sim->port(), narrowChannel(48000, 100.19e6));
    ASSERT_TRUE(c.waitForState(ClientState::kStreaming)) << c.status().message;
    ASSERT_TRUE(c.waitForRecorded(30000));
    expectChannelBitExact(c, 1);
    EXPECT_EQ(c.lastDecimation(), 42);

    const Status s = c.status();
    EXPECT_TRUE(s.narrow);
    EXPECT_EQ(s.outputRate, kRate / 42) << "the rate the server announced";
    EXPECT_EQ(s.deviceRate, kRate);
    EXPECT_EQ(s.centreFrequency, 100.19e6);
    // In control, the receiver is tuned to the channel's centre.
    EXPECT_EQ(receiverField(kSerial, "rf"), "100190000");
    EXPECT_EQ(userField(1, "channel"), "100190000");

    // The strong tone sits 10 kHz above the centre; the weak one is cut away.
    const auto iq = c.recorded();
    EXPECT_NEAR(toDb(toneAmplitude(iq, 2000, 30000, s.outputRate, kStrongTone - 100.19e6)), -20, 1.0);
    EXPECT_LT(toDb(toneAmplitude(iq, 2000, 30000, s.outputRate, -(kStrongTone - 100.19e6))), -60);
}

TEST_F(ClientStreamingTest, NarrowChannelMovesWithinTheBandAndRetunesTheReceiverBeyondIt) {
    startSimWithDump();
    ClientHarness c;
    c.start(sim->port(), narrowChannel(48000, 100.19e6));
    ASSERT_TRUE(c.waitForRecorded(5000)) << c.status().message;

    // Within 0.4 of the device rate (less half the channel): only the channel moves.
    const size_t since = sim->mark();
    c.setFrequency(100.5e6);
    EXPECT_TRUE(waitForUserField(1, "channel", "100500000"));
    EXPECT_TRUE(c.waitForStatus([](const Status& s) { return s.centreFrequency == 100.5e6; }));
    EXPECT_EQ(receiverField(kSerial, "rf"), "100190000");
    EXPECT_TRUE(linesSince(since, "update ").empty());

    // Beyond that the receiver follows the channel.
    c.setFrequency(101.5e6);
    EXPECT_TRUE(waitForReceiverField(kSerial, "rf", "101500000"));
    EXPECT_TRUE(waitForUserField(1, "channel", "101500000"));
    const auto updates = linesSince(since, "update id=1 ");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(sim_test::lineField(updates[0], "reason"), "0x20000");
    EXPECT_TRUE(c.waitForStatus([](const Status& s) { return s.centreFrequency == 101.5e6; }));
    EXPECT_EQ(c.status().tuneMessage, "");

    const uint64_t atRetune = c.frames();
    ASSERT_TRUE(c.waitForFrames(atRetune + 10000));
    expectChannelBitExact(c, 1);
    EXPECT_EQ(c.formats(), 1u) << "moves are announced without a new format";
}

TEST_F(ClientStreamingTest, TuneRequestsOfOnePassSendOnlyTheLatestFrequency) {
    startSim();
    auto transport = std::make_shared<GatedTransport>();
    ClientHarness c(transport);
    c.start(sim->port(), fullBand());
    ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;

    const size_t since = sim->mark();
    transport->receives.close();
    ASSERT_TRUE(transport->receives.waitParked());
    for (double f : {100.1e6, 100.3e6, 99.9e6, 100.05e6}) c.setFrequency(f);
    transport->receives.open();
    const auto updates = updatesUntil(since, "rf=100050000");
    const auto tuneSeen = std::chrono::steady_clock::now();
    ASSERT_EQ(updates.size(), 1u) << ::testing::PrintToString(updates);
    EXPECT_EQ(sim_test::lineField(updates[0], "reason"), "0x20000");
    EXPECT_TRUE(c.waitForStatus([](const Status& s) { return s.centreFrequency == 100.05e6; }));
    EXPECT_EQ(c.status().requestedFrequency, 100.05e6);

    // A tune right after another waits out the rest of the 50 ms. The bound below only
    // ever errs towards passing: a slow machine makes the gap longer, never shorter.
    const size_t again = sim->mark();
    transport->receives.close();
    ASSERT_TRUE(transport->receives.waitParked());
    waitUntilTuneDue(tuneSeen);  // so that the first tune below goes at once
    c.setFrequency(100.11e6);
    const auto opened = std::chrono::steady_clock::now();
    transport->receives.open();
    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.requestedFrequency == 100.11e6; }));
    c.setFrequency(100.12e6);
    const auto more = updatesUntil(again, "rf=100120000");
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
    EXPECT_GE(gap.count(), 50) << "ms between the two tunes";
    ASSERT_EQ(more.size(), 2u) << ::testing::PrintToString(more);
    EXPECT_EQ(sim_test::lineField(more[0], "rf"), "100110000");
}

TEST_F(ClientStreamingTest, TuningOutOfRangeGoesToTheNearestEdgeWithItsMessage) {
    struct Case {
        double asked;
        const char* tunedTo;
        bool outOfRange;
    };
    startSim();
    ClientHarness c;
    c.start(sim->port(), fullBand());
    ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
    const std::string outOfRange =
        quorvan_net::session_text::kOutOfRange + quorvan_net::rangesText(c.status().ranges);
    for (const Case& k : {Case{2.5e9, "2000000000", true}, Case{500, "1000", true}, Case{100.1e6, "100100000", false}}) {
        SCOPED_TRACE(k.asked);
        c.setFrequency(k.asked);
        EXPECT_TRUE(waitForReceiverField(kSerial, "rf", k.tunedTo));
        ASSERT_TRUE(c.waitForStatus([&](const Status& s) { return s.requestedFrequency == k.asked; }));
        const Status s = c.status();
        EXPECT_EQ(s.tuneMessage, k.outOfRange ? outOfRange : "");
        EXPECT_EQ(s.centreFrequency, std::stod(k.tunedTo));
        EXPECT_EQ(s.state, ClientState::kStreaming);
    }
    EXPECT_EQ(outOfRange, "Out of range: this receiver covers 1 kHz - 2000 MHz");
}

TEST_F(ClientStreamingTest, AStartOutOfRangeIsClampedWithTheMessageOfALaterTune) {
    struct Case {
        double asked;
        const char* tunedTo;
        bool outOfRange;
    };
    startSim();
    for (const Case& k : {Case{5e9, "2000000000", true}, Case{100.1e6, "100100000", false}}) {
        SCOPED_TRACE(k.asked);
        ClientHarness c;
        c.start(sim->port(), fullBand(0, kRate, k.asked));
        ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
        EXPECT_TRUE(waitForReceiverField(kSerial, "rf", k.tunedTo));
        const double tuned = std::stod(k.tunedTo);
        ASSERT_TRUE(c.waitForStatus([&](const Status& s) { return s.centreFrequency == tuned; }))
            << "the status never showed " << k.tunedTo;
        const Status s = c.status();
        const std::string outOfRange = quorvan_net::session_text::kOutOfRange + quorvan_net::rangesText(s.ranges);
        EXPECT_EQ(s.tuneMessage, k.outOfRange ? outOfRange : "");
        EXPECT_EQ(s.requestedFrequency, k.asked);
    }
}

TEST_F(ClientStreamingTest, GainChangeAndRetuneOfOnePassShareOneUpdate) {
    struct Step {
        Gains gains;
        double frequency;  // 0: no tune in this pass
        const char* reason;
        const char* rf;
    };
    startSim();
    auto transport = std::make_shared<GatedTransport>();
    ClientHarness c(transport);
    c.start(sim->port(), fullBand());
    ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
    auto tuneSeen = std::chrono::steady_clock::now();  // any earlier tune was sent before this
    const Step steps[] = {
        {{2, 50, 0}, 100.1e6, "0x1028000", "100100000"},  // AGC switched off with the tune
        {{3, 45, 0}, 100.2e6, "0x28000", "100200000"},    // gains only, AGC as it was
        {{3, 30, 0}, 0, "0x8000", "100200000"},           // no tune: the gains go alone
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reason);
        const size_t since = sim->mark();
        transport->receives.close();
        ASSERT_TRUE(transport->receives.waitParked());
        // The previous step's tune must lie more than the throttle's 50 ms back, so that
        // this pass takes the tune along with the gains.
        waitUntilTuneDue(tuneSeen);
        c.setGains(step.gains);
        if (step.frequency > 0) c.setFrequency(step.frequency);
        transport->receives.open();
        const auto updates = updatesUntil(since, "reason=");
        tuneSeen = std::chrono::steady_clock::now();
        ASSERT_EQ(updates.size(), 1u) << ::testing::PrintToString(updates);
        EXPECT_EQ(sim_test::lineField(updates[0], "reason"), step.reason);
        EXPECT_EQ(sim_test::lineField(updates[0], "rf"), step.rf);
        EXPECT_EQ(sim_test::lineField(updates[0], "gr"), std::to_string(step.gains.gainReduction));
        EXPECT_EQ(sim_test::lineField(updates[0], "lna"), std::to_string(step.gains.lnaState));
        EXPECT_EQ(sim_test::lineField(updates[0], "agc"), "0");
        // The server's parameters come back into the status.
        EXPECT_TRUE(c.waitForStatus([&](const Status& s) {
            return s.gainReduction == step.gains.gainReduction && s.lnaState == step.gains.lnaState && s.agc == 0;
        }));
    }
}

TEST_F(ClientStreamingTest, StopWhileStreamingReleasesTheReceiverAndClosesCleanly) {
    startSim();
    ClientHarness c;
    c.start(sim->port(), fullBand());
    ASSERT_TRUE(c.waitForFrames(1000)) << c.status().message;
    const size_t since = sim->mark();
    c.client.stop();
    const std::string uninit = sim->waitForLine("call id=1 fn=\"Uninit\"", since);
    const std::string release = sim->waitForLine("call id=1 fn=\"ReleaseDevice\"", since);
    const std::string disconnect = sim->waitForLine("disconnect id=1", since);
    EXPECT_FALSE(uninit.empty());
    EXPECT_FALSE(release.empty());
    // The close goes out without waiting for any reply: a server still writing the stream may
    // meet the connection's end before it reads the close frame. A code it did read is 1000.
    EXPECT_THAT(disconnect, ::testing::AnyOf("disconnect id=1 code=1000", "disconnect id=1"));
    // In that order, and nothing else was called on the way out.
    const auto calls = linesSince(since, "call id=1 ");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], uninit);
    EXPECT_EQ(calls[1], release);
    EXPECT_TRUE(waitForReceiverField(kSerial, "running", "0"));
    EXPECT_EQ(sim->command("users"), "ok users=0");

    const Status s = c.status();
    EXPECT_EQ(s.state, ClientState::kIdle);
    EXPECT_EQ(s.throughput, 0);
    // Also what came after the last throughput figure: the run may be shorter than a second.
    EXPECT_GT(s.receivedBytes, 0u) << "the whole run's total stays after the stop";
    const uint64_t after = c.frames();
    EXPECT_FALSE(c.waitForFrames(after + 1, std::chrono::milliseconds(200))) << "nothing is delivered after stop";
}

TEST_F(ClientStreamingTest, SlowSinkOverflowsTheQueueAndRecoversThroughAFreshStart) {
    constexpr size_t kPiece = quorvan_net::kMaxSinkFrames;  // half a 10 MS/s packet
    constexpr size_t kPieces = 60;
    startSim();
    ClientHarness c;
    c.setSlow(true);
    c.start(sim->port(), fullBand(0, 10e6));
    // At 10 MS/s lossless the 64 MiB queue fills within seconds while the sink dawdles.
    // Under ThreadSanitizer on a busy machine the simulator sends far below 10 MS/s: the bound is generous.
    ASSERT_TRUE(c.waitForStatus([](const Status& s) { return s.droppedPackets > 0; }, std::chrono::seconds(180)))
        << c.status().message;
    c.restartRecording();
    c.setSlow(false);
    ASSERT_TRUE(c.waitForRecorded(kPiece * kPieces, std::chrono::seconds(60)));
    EXPECT_TRUE(c.waitForFormats(2)) << "the fresh start is announced by a new format";
    const Status s = c.status();
    EXPECT_EQ(s.state, ClientState::kStreaming) << s.message;
    EXPECT_GT(s.droppedPackets, 1u) << "the queued packets and the refused one";
    // Every sink call is one half of one packet. Not one of them may come from a packet
    // decoded after a gap: the tone is clean in each.
    const auto iq = c.recorded();
    for (size_t piece = 0; piece < kPieces; ++piece) {
        const size_t begin = piece * kPiece;
        EXPECT_NEAR(toDb(toneAmplitude(iq, begin, begin + kPiece, 10e6, kStrongTone - kTuning)), -20, 1.0)
            << "piece " << piece;
    }
}

}  // namespace
}  // namespace client_test
