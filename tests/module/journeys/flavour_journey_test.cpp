// The one plug-in binary in the host it was loaded into: the source handler is read in that
// host's layout, so every callback reaches the module. The Community Edition's extra gain
// slot stays empty (calling it does nothing); upstream's record has no ninth slot at all.

#include <dlfcn.h>

#include <cstdio>

#include "journey.h"

namespace module_test {
namespace {

#if QUORVAN_HOST_HAS_SET_GAIN
static_assert(sizeof(SourceManager::SourceHandler) == 9 * sizeof(void*), "the Community Edition's handler has 9 slots");
constexpr bool kCommunityEdition = true;
constexpr const char* kFlavour = "Community Edition";
#else
static_assert(sizeof(SourceManager::SourceHandler) == 8 * sizeof(void*), "upstream's handler has 8 slots");
constexpr bool kCommunityEdition = false;
constexpr const char* kFlavour = "upstream";
#endif

constexpr const char* kOtherSource = "Test source";

// A source of the test's own, so that selecting it deselects the plug-in's.
class OtherSource {
public:
    OtherSource() {
        handler_.stream = &stream_;
        handler_.menuHandler = [](void*) {};
        handler_.selectHandler = [](void*) {};
        handler_.deselectHandler = [](void*) {};
        handler_.startHandler = [](void*) {};
        handler_.stopHandler = [](void*) {};
        handler_.tuneHandler = [](double, void*) {};
        sigpath::sourceManager.registerSource(kOtherSource, &handler_);
    }
    ~OtherSource() { sigpath::sourceManager.unregisterSource(kOtherSource); }

private:
    dsp::stream<dsp::complex_t> stream_;
    SourceManager::SourceHandler handler_{};
};

// The host's log while it lives (flog writes to standard output).
class HostLog {
public:
    HostLog() { ::testing::internal::CaptureStdout(); }
    ~HostLog() { text(); }
    const std::string& text() {
        if (!done_) {
            std::fflush(stdout);
            text_ = ::testing::internal::GetCapturedStdout();
            done_ = true;
        }
        return text_;
    }

private:
    bool done_ = false;
    std::string text_;
};

using FlavourJourney = JourneyTest;

void setGainWhereThereIsOne([[maybe_unused]] double gain) {
#if QUORVAN_HOST_HAS_SET_GAIN
    sigpath::sourceManager.setGain(gain);
#endif
}

TEST_F(FlavourJourney, TheContextReachesEveryCallbackInThisHostsLayout) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN13SourceManager7setGainEd") != nullptr, kCommunityEdition);
    startSim();
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIM1A0001", "rate": 4000000.0, "grdb": 40, "agc": false}}})");
    OtherSource other;
    HostLog log;

    ASSERT_NO_FATAL_FAILURE(load());
    sigpath::sourceManager.selectSource(kSource);
    EXPECT_DOUBLE_EQ(hostSampleRate(), 4e6) << "select";
    ASSERT_TRUE(waitForReceivers()) << "menu";
    sigpath::sourceManager.tune(99.9e6);
    setGainWhereThereIsOne(30);

    ASSERT_TRUE(playAndWaitForStream()) << "start";
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "rf", "99900000")) << "tune while idle";
    sigpath::sourceManager.tune(100.05e6);
    EXPECT_TRUE(waitForReceiverField(kRsp1a, "rf", "100050000")) << "tune while running";
    setGainWhereThereIsOne(10);
    EXPECT_EQ(receiverField(kRsp1a, "gr"), "40");

    const size_t mark = sim->mark();
    stopPlaying();
    EXPECT_FALSE(sim->waitForLine("disconnect", mark, 10000).empty()) << "stop";
    sigpath::sourceManager.selectSource(kOtherSource);
    unload();

    const std::string& lines = log.text();
    EXPECT_NE(lines.find(std::string("Quorvan Net: registering with ") + kFlavour + " SDR++"), std::string::npos) << lines;
    for (const char* said : {"Quorvan Net: selected", "Quorvan Net: start", "Quorvan Net: stop", "Quorvan Net: deselected"})
        EXPECT_NE(lines.find(said), std::string::npos) << said << " missing from\n" << lines;
}

}  // namespace
}  // namespace module_test
