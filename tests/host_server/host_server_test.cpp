// The unmodified SDR++ application in its server mode (`sdrpp --server`) loads the plug-in
// from its config; a remote user speaking SDR++'s wire format reads the plug-in's menu,
// connects it to the simulator, presses Play and receives the simulator's air at the rate
// the plug-in announced, as a remote SDR++ would show it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "carrier_check.h"
#include "common/temp_dir.h"
#include "host_root.h"
#include "remote_user.h"
#include "sdrpp_server_client.h"
#include "sdrpp_server_process.h"
#include "support/sim_process.h"

namespace {

using namespace sdrpp_remote;

constexpr const char* kInstance = "Quorvan Net";
constexpr double kCentreHz = 100000000.0;
// Bounds, not expectations: a sanitizer build on a busy machine loads slowly.
constexpr int kStartMs = 60000;
constexpr int kMenuMs = 30000;
constexpr int kSamplesMs = 30000;
constexpr const char* kNarrowSuffix = " (narrow: a channel of the band)";

class HostServer : public ::testing::Test {
protected:
    void SetUp() override {
        rootDir = std::make_unique<test_common::TempDir>("quorvan-sdrpp-server");
        root = rootDir->path();
        std::string error;
        HostRoot host;
        host.dir = root;
        host.pluginPath = QUORVAN_PLUGIN_PATH;
        host.instance = kInstance;
        ASSERT_TRUE(writeHostConfig(host, error)) << error;
    }

    void TearDown() override {
        client.close();
        if (server) {
            EXPECT_TRUE(server->stop()) << "sdrpp did not end on SIGTERM\n" << server->log();
        }
        rootDir.reset();
    }

    void startServer() {
        server = std::make_unique<SdrppServerProcess>(QUORVAN_SDRPP_PATH, root);
        std::string error;
        ASSERT_TRUE(server->connect(client, kStartMs, error)) << error;
        ASSERT_TRUE(client.setSampleType(SampleType::Float32));
    }

    bool showsReceiver(const std::string& serial) {
        return user.waitFor("receiver " + serial, [&](const Menu&) { return user.itemWith(kReceiverTag, serial) >= 0; }, kMenuMs);
    }

    // Play as a remote SDR++ does (its frequency first), then skip the start and keep `frames`.
    void playAndReceive(size_t skip, size_t frames) {
        std::string error;
        ASSERT_TRUE(client.setFrequency(kCentreHz, kMenuMs, error)) << error;
        ASSERT_TRUE(client.start());
        client.clearSamples(0);
        ASSERT_TRUE(client.waitForSamples(skip, kSamplesMs)) << "nothing arrived after Play: " << client.failure();
        client.clearSamples(frames);
        ASSERT_TRUE(client.waitForSamples(frames, kSamplesMs)) << client.samplesReceived() << " of " << frames;
    }

    void expectSimCarriers(double rate) {
        const std::vector<ExpectedCarrier> expected = simCarriersInBand(kCentreHz, rate);
        ASSERT_FALSE(expected.empty());
        for (const MeasuredCarrier& m : measureCarriers(client.samples(), rate, expected)) {
            EXPECT_TRUE(m.matches) << "carrier at " << m.expected.offsetHz << " Hz, " << m.expected.dbfs
                                   << " dBFS: measured at " << m.offsetHz << " Hz, " << m.dbfs << " dBFS";
        }
    }

    void stopAndSeeTheSimulatorLeft(size_t simMark) {
        ASSERT_TRUE(client.stop());
        EXPECT_NE(sim.waitForLine("disconnect", simMark, kMenuMs), "") << "Stop did not end the plug-in's session";
        EXPECT_TRUE(user.waitFor("the idle status", [](const Menu& m) { return m.lineWith("Press the Play button") != nullptr; }, kMenuMs))
            << user.error();
    }

    sim_test::SimProcess sim;
    std::unique_ptr<test_common::TempDir> rootDir;
    std::string root;
    SdrppServerClient client;
    RemoteUser user{client, kInstance};
    std::unique_ptr<SdrppServerProcess> server;
};

TEST_F(HostServer, TypedAddressConnectsAndStreamsTheSimulatorAtTheChosenRate) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(user.refresh()) << user.error();

    // SDR++'s own source chooser shows the plug-in's source, chosen from the config.
    const Widget* source = user.menu().byTag(std::string(kServerSourceId).substr(2));
    ASSERT_NE(source, nullptr) << user.menu().describe();
    ASSERT_EQ(source->items().size(), 1u);
    EXPECT_EQ(source->items()[0], kSourceName);
    ASSERT_NE(user.widget(kAddressTag), nullptr) << user.menu().describe();
    EXPECT_EQ(user.widget(kAddressTag)->textValue(), "");

    const std::string link = "http://127.0.0.1:" + std::to_string(sim.port());
    ASSERT_TRUE(user.type(kAddressTag, link)) << user.error();
    EXPECT_EQ(user.widget(kAddressTag)->textValue(), link);
    ASSERT_TRUE(user.press(kConnectTag)) << user.error();
    ASSERT_TRUE(showsReceiver("SIM1A0001")) << user.error();
    ASSERT_TRUE(user.chooseItem(kReceiverTag, "SIM1A0001", false)) << user.error();
    ASSERT_TRUE(user.chooseItem(kRateTag, "4 MS/s")) << user.error();
    EXPECT_EQ(client.sampleRate(), 4000000.0) << "a choice while stopped is reported to SDR++ at once";

    const size_t mark = sim.mark();
    ASSERT_NO_FATAL_FAILURE(playAndReceive(400000, 1 << 20));
    EXPECT_EQ(client.sampleRate(), 4000000.0);
    EXPECT_NE(sim.waitForLine("init", mark, kMenuMs), "");
    expectSimCarriers(client.sampleRate());

    // The remote user's menu while streaming: the choices greyed out, the stream's line.
    ASSERT_TRUE(user.waitFor("the streaming line", [](const Menu& m) { return m.lineWith("Streaming 4 MS/s") != nullptr; }, kMenuMs))
        << user.error();
    EXPECT_TRUE(user.widget(kAddressTag)->disabled);
    EXPECT_TRUE(user.widget(kRateTag)->disabled);
    EXPECT_EQ(user.menu().lineWith("Streaming 4 MS/s")->step, Step::TextColored);

    ASSERT_NO_FATAL_FAILURE(stopAndSeeTheSimulatorLeft(mark));
    EXPECT_FALSE(user.widget(kRateTag)->disabled);
    EXPECT_TRUE(client.serverErrors().empty());
}

TEST_F(HostServer, SavedServerOverTlsIsProbedOnTheFirstMenuAndANarrowChannelPlays) {
    SavedServer saved;
    saved.link = "https://127.0.0.1:" + std::to_string(sim.port());
    saved.pin = sim.fingerprint();
    saved.serial = "SIM1A0001";
    std::string error;
    ASSERT_TRUE(writeSavedServer(root, saved, error)) << error;
    ASSERT_NO_FATAL_FAILURE(startServer());

    // No Connect pressed: the first frame probes the saved server with its trusted certificate.
    ASSERT_TRUE(showsReceiver("SIM1A0001")) << user.error();
    EXPECT_EQ(user.widget(kAddressTag)->textValue(), saved.link);
    EXPECT_EQ(user.menu().lineWith("certificate"), nullptr) << user.menu().describe();
    ASSERT_TRUE(user.chooseItem(kRateTag, std::string("1 MS/s") + kNarrowSuffix)) << user.error();
    EXPECT_EQ(client.sampleRate(), 1000000.0);

    const size_t mark = sim.mark();
    ASSERT_NO_FATAL_FAILURE(playAndReceive(200000, 1 << 19));
    EXPECT_EQ(client.sampleRate(), 1000000.0);
    // The channel holds the two tones; the FM carrier at +600 kHz lies outside it.
    expectSimCarriers(client.sampleRate());
    EXPECT_EQ(simCarriersInBand(kCentreHz, 1000000.0).size(), 2u);
    ASSERT_NO_FATAL_FAILURE(stopAndSeeTheSimulatorLeft(mark));

    // A second Play on the same connection streams again.
    ASSERT_NO_FATAL_FAILURE(playAndReceive(100000, 100000));
    ASSERT_TRUE(client.stop());
}

// A link carrying a token, pasted by the remote user: the plug-in keeps the token, shows the
// address without it and connects at once; with the token the user may control the receiver.
TEST_F(HostServer, PastedLinkWithATokenConnectsAtOnceAndNeverShowsTheToken) {
    const std::string token = "s3cret-for-the-test";
    sim_test::SimProcess guarded({"--token", token});
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string address = "http://127.0.0.1:" + std::to_string(guarded.port());
    ASSERT_TRUE(user.refresh()) << user.error();
    ASSERT_TRUE(user.type(kAddressTag, address + "/#token=" + token)) << user.error();
    EXPECT_EQ(user.widget(kAddressTag)->textValue(), address);

    // No Connect pressed.
    ASSERT_TRUE(showsReceiver("SIM1A0001")) << user.error();
    EXPECT_NE(user.menu().lineWith("Token: kept for this server"), nullptr) << user.menu().describe();
    const size_t mark = guarded.mark();
    std::string error;
    ASSERT_TRUE(client.setFrequency(kCentreHz, kMenuMs, error)) << error;
    ASSERT_TRUE(client.start());
    EXPECT_TRUE(user.waitFor("control", [](const Menu& m) { return m.lineWith("You are in control") != nullptr; }, kMenuMs))
        << user.error();
    EXPECT_EQ(user.menu().describe().find(token), std::string::npos) << "the token reached the remote user";
    ASSERT_TRUE(client.stop());
    EXPECT_NE(guarded.waitForLine("disconnect", mark, kMenuMs), "");
}

}  // namespace
