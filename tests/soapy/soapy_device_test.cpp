// The SoapySDR device against the simulator, called in process: found by link, opened by
// serial (directly and through SoapySDR::Device::make with the driver registered here), its
// rates, ranges and gains, a second of CF32 and of CS16 with the carriers at their offsets,
// one overflow per gap, the server's time on every read, DC removal on and off, time-outs
// while stopped, failures worded as the tool words them, and never the token in what it shows.
#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/error_text.h"
#include "client/receiver_check.h"
#include "client/server_probe.h"
#include "common/temp_dir.h"
#include "common/deadline.h"
#include "common/free_port.h"
#include "common/poll_until.h"
#include "soapy/quorvan_device.h"
#include "soapy/quorvan_find.h"
#include "soapy/stream_formats.h"
#include "soapy/token_refs.h"
#include "support/decoded_stream.h"
#include "support/sim_fixture.h"

namespace quorvan_soapy {
namespace {

// In process, the driver is registered by the test rather than by loading the module.
const SoapySDR::Registry registerHere("quorvan", &findQuorvan, &makeQuorvan, SOAPY_SDR_ABI_VERSION);

constexpr const char* kToken = "s3cret";
constexpr double kRate = 2e6;
constexpr double kTuning = 100e6;
// The simulator's default air: a -20 dBFS tone at 100.2 MHz, a -35 dBFS tone at 99.7 MHz.
constexpr double kStrongTone = 100.2e6;
constexpr double kWeakTone = 99.7e6;
constexpr auto kWait = std::chrono::seconds(30);
constexpr int kWaitMs = 30000;
constexpr long kReadTimeoutUs = 1000000;
constexpr int kStallMs = 500;

// What the module logs, kept to look for the clamp's message and for the token.
std::mutex logMutex;
std::vector<std::string> logLines;
void keepLog(const SoapySDRLogLevel, const char* message) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(message);
}
std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

struct DeviceDeleter {
    void operator()(SoapySDR::Device* d) const { SoapySDR::Device::unmake(d); }
};
using DevicePtr = std::unique_ptr<SoapySDR::Device, DeviceDeleter>;

class SoapyDeviceTest : public sim_test::SimFixture {
protected:
    void SetUp() override { SoapySDR::registerLogHandler(&keepLog); }
    void TearDown() override {
        for (const std::string& line : logged()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        SoapySDR::registerLogHandler(nullptr);
        sim_test::SimFixture::TearDown();
    }
    void start(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--receiver", "rsp1a:A1", "--receiver", "rspduo:D2", "--token", kToken});
        startSim(args);
    }
    std::string link(bool secure = false) const {
        return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(sim->port()) +
               "/#token=" + kToken;
    }
    SoapySDR::Kwargs args(const std::string& serial = "A1") const {
        return {{"driver", "quorvan"}, {"link", link()}, {"serial", serial}};
    }
    DevicePtr make(const SoapySDR::Kwargs& a) { return DevicePtr(SoapySDR::Device::make(a)); }

    // Reads `frames` frames of the stream as CF32 (CS16 scaled back); counts the overflows.
    std::vector<float> readFrames(SoapySDR::Device& d, SoapySDR::Stream* s, size_t frames, bool cs16,
                                  int* overflows = nullptr) {
        std::vector<float> iq;
        std::vector<float> f(d.getStreamMTU(s) * 2);
        std::vector<int16_t> c(f.size());
        const auto deadline = test_common::deadlineIn(kWait);
        while (iq.size() < frames * 2 && test_common::Clock::now() < deadline) {
            void* buffs[] = {cs16 ? static_cast<void*>(c.data()) : static_cast<void*>(f.data())};
            int flags = 0;
            long long timeNs = 0;
            const int n = d.readStream(s, buffs, f.size() / 2, flags, timeNs, kReadTimeoutUs);
            if (n == SOAPY_SDR_OVERFLOW && overflows) ++*overflows;
            if (n <= 0) continue;
            for (int i = 0; i < 2 * n; ++i) iq.push_back(cs16 ? c[i] / kCs16FullScale : f[i]);
        }
        iq.resize(std::min(iq.size(), frames * 2));
        return iq;
    }
};

// Control is known once the server has said so: waited for.
bool inControl(SoapySDR::Device& d) {
    return test_common::pollUntil([&] { return d.getHardwareInfo().at("in_control") == "true"; },
                                  test_common::deadlineIn(kWait));
}

bool containsToken(const SoapySDR::Kwargs& values) {
    return std::any_of(values.begin(), values.end(),
                       [](const auto& kv) { return kv.second.find(kToken) != std::string::npos; });
}

TEST_F(SoapyDeviceTest, FindWithALinkListsEachReceiverWithoutShowingTheToken) {
    start();
    for (const SoapySDR::KwargsList& found :
         {findQuorvan({{"link", link()}}), SoapySDR::Device::enumerate({{"driver", "quorvan"}, {"link", link()}})}) {
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].at("serial"), "A1");
        EXPECT_EQ(found[0].at("label"), "Quorvan RSP1A A1 @ 127.0.0.1");
        EXPECT_EQ(found[1].at("label"), "Quorvan RSPduo D2 @ 127.0.0.1");
        for (const auto& f : found) {
            EXPECT_EQ(f.at("driver"), "quorvan");
            EXPECT_EQ(f.at("link"), "http://127.0.0.1:" + std::to_string(sim->port())) << "without the token";
            EXPECT_FALSE(containsToken(f)) << "programs print and save what a find returns";
            EXPECT_EQ(f.count("token_ref"), 1u) << "what stands for the token";
        }
    }
    EXPECT_EQ(findQuorvan({{"link", link()}, {"serial", "D2"}}).size(), 1u);
    EXPECT_TRUE(findQuorvan({{"link", "http://127.0.0.1:" + std::to_string(test_common::freeLoopbackPort()) + "/"}}).empty())
        << "nobody there";
}

TEST_F(SoapyDeviceTest, MadeBySerialItShowsItsKindRatesRangesGainsAndSettings) {
    start();
    DevicePtr d = make(args("D2"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getDriverKey(), "quorvan");
    EXPECT_EQ(d->getHardwareKey(), "RSPduo");
    const SoapySDR::Kwargs info = d->getHardwareInfo();
    EXPECT_EQ(info.at("serial"), "D2");
    EXPECT_EQ(info.at("kind"), "RSPduo");
    EXPECT_EQ(info.at("server"), "127.0.0.1:" + std::to_string(sim->port()));
    EXPECT_EQ(info.at("in_control"), "false") << "not streaming yet";
    EXPECT_FALSE(containsToken(info));
    EXPECT_EQ(d->getNumChannels(SOAPY_SDR_RX), 1u);
    EXPECT_EQ(d->getNumChannels(SOAPY_SDR_TX), 0u);

    const std::vector<double> expectedRates{250e3, 500e3, 1e6, 2e6, 4e6, 6e6, 8e6};  // an RSPduo runs up to 8 MS/s
    EXPECT_EQ(d->listSampleRates(SOAPY_SDR_RX, 0), expectedRates) << "narrow rates too: the server offers channels";
    EXPECT_EQ(d->getSampleRate(SOAPY_SDR_RX, 0), kRate);
    d->setSampleRate(SOAPY_SDR_RX, 0, 500e3);
    EXPECT_EQ(d->getSampleRate(SOAPY_SDR_RX, 0), 500e3);
    EXPECT_THROW(d->setSampleRate(SOAPY_SDR_RX, 0, 40e6), std::runtime_error);

    const auto ranges = d->getFrequencyRange(SOAPY_SDR_RX, 0);
    ASSERT_FALSE(ranges.empty());
    d->setFrequency(SOAPY_SDR_RX, 0, 1e12);
    EXPECT_EQ(d->getFrequency(SOAPY_SDR_RX, 0), ranges.back().maximum()) << "clamped to the receiver's range";
    const auto lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Out of range: this receiver covers 1 kHz - 2000 MHz"), lines.end())
        << "the client's clamp message";

    EXPECT_EQ(d->listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"LNA", "IFGR"}));
    EXPECT_EQ(d->getGainRange(SOAPY_SDR_RX, 0, "IFGR").minimum(), 20);
    EXPECT_EQ(d->getGainRange(SOAPY_SDR_RX, 0, "IFGR").maximum(), 59);
    d->setGain(SOAPY_SDR_RX, 0, "IFGR", 33);
    EXPECT_EQ(d->getGain(SOAPY_SDR_RX, 0, "IFGR"), 33);
    d->setGainMode(SOAPY_SDR_RX, 0, false);
    EXPECT_FALSE(d->getGainMode(SOAPY_SDR_RX, 0));
    EXPECT_TRUE(d->hasDCOffsetMode(SOAPY_SDR_RX, 0));
    EXPECT_TRUE(d->getDCOffsetMode(SOAPY_SDR_RX, 0)) << "on by default, as in the plug-in";

    std::vector<std::string> keys;
    const SoapySDR::ArgInfoList settings = d->getSettingInfo();
    for (const auto& s : settings) keys.push_back(s.key);
    ASSERT_EQ(keys, (std::vector<std::string>{"margin", "take_control", "reconnect"}));
    EXPECT_EQ(settings[0].type, SoapySDR::ArgInfo::INT);
    EXPECT_EQ(settings[0].value, "10") << "the device string's margin";
    EXPECT_EQ(settings[0].range.maximum(), 30) << "the server names no best margin";
    for (const auto& s : {settings[1], settings[2]}) {
        EXPECT_EQ(s.type, SoapySDR::ArgInfo::BOOL) << s.key;
        EXPECT_EQ(s.value, "false") << s.key;
        EXPECT_FALSE(s.name.empty() || s.description.empty()) << s.key;
    }
    d->writeSetting("reconnect", "true");
    EXPECT_EQ(d->readSetting("reconnect"), "true");
    double fullScale = 0;
    EXPECT_EQ(d->getNativeStreamFormat(SOAPY_SDR_RX, 0, fullScale), SOAPY_SDR_CF32);
    EXPECT_EQ(fullScale, 1.0);
    EXPECT_THROW(d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS8), std::runtime_error);
    EXPECT_THROW(d->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32), std::runtime_error);
}

class SoapyStreamTest : public SoapyDeviceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SoapyStreamTest, ASecondOfSamplesHoldsTheCarriersAtTheirOffsetsAndStoppedItTimesOut) {
    start();
    const bool cs16 = std::string(GetParam()) == SOAPY_SDR_CS16;
    DevicePtr d = make(args());
    d->setSampleRate(SOAPY_SDR_RX, 0, kRate);
    d->setFrequency(SOAPY_SDR_RX, 0, kTuning);
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, GetParam());
    std::vector<float> buffer(2 * d->getStreamMTU(s));
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long timeNs = 0;
    EXPECT_EQ(d->readStream(s, buffs, 1024, flags, timeNs, 1000), SOAPY_SDR_TIMEOUT) << "not activated";

    ASSERT_EQ(d->activateStream(s), 0);
    const auto iq = readFrames(*d, s, static_cast<size_t>(kRate), cs16);
    ASSERT_EQ(iq.size(), 2 * static_cast<size_t>(kRate)) << "a second of samples";
    using sim_test::toDb;
    using sim_test::toneAmplitude;
    const size_t n = iq.size() / 2;
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, n, kRate, kStrongTone - kTuning)), -20, 1.0);
    EXPECT_NEAR(toDb(toneAmplitude(iq, 0, n, kRate, kWeakTone - kTuning)), -35, 1.0);
    EXPECT_LT(toDb(toneAmplitude(iq, 0, n, kRate, kTuning - kStrongTone)), -60) << "no mirror";
    EXPECT_TRUE(inControl(*d)) << "the token gives control";

    ASSERT_EQ(d->deactivateStream(s), 0);
    EXPECT_EQ(d->readStream(s, buffs, 1024, flags, timeNs, 1000), SOAPY_SDR_TIMEOUT) << "stopped";
    d->closeStream(s);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoapyStreamTest, ::testing::Values(SOAPY_SDR_CF32, SOAPY_SDR_CS16));

// A narrow rate streams a channel cut from the band; a full-band rate chosen while streaming
// starts the stream afresh at that rate.
TEST_F(SoapyDeviceTest, ANarrowRateStreamsAChannelAndARateChangeWhileStreamingTakesEffect) {
    start();
    constexpr double kNarrow = 250e3;
    constexpr double kChannel = 100.1e6;
    DevicePtr d = make(args());
    d->setSampleRate(SOAPY_SDR_RX, 0, kNarrow);
    d->setFrequency(SOAPY_SDR_RX, 0, kChannel);
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    using sim_test::toDb;
    using sim_test::toneAmplitude;
    const auto narrow = readFrames(*d, s, static_cast<size_t>(kNarrow / 2), false);
    ASSERT_EQ(narrow.size(), static_cast<size_t>(kNarrow));
    EXPECT_NEAR(toDb(toneAmplitude(narrow, 0, narrow.size() / 2, kNarrow, kStrongTone - kChannel)), -20, 1.5);

    d->setSampleRate(SOAPY_SDR_RX, 0, kRate);
    const auto full = readFrames(*d, s, static_cast<size_t>(kRate / 4), false);
    ASSERT_EQ(full.size(), static_cast<size_t>(kRate / 2));
    EXPECT_NEAR(toDb(toneAmplitude(full, 0, full.size() / 2, kRate, kWeakTone - kChannel)), -35, 1.5)
        << "the weak tone, outside the channel, is in the band";
    d->closeStream(s);
}

// Each break is told once at its place (the ring's own cases); here a stall of the server's
// timeline must come out as an overflow, after which the stream goes on. A slow machine may
// add breaks of its own (packets dropped), so the count is not pinned.
TEST_F(SoapyDeviceTest, AGapInTheServersTimelineIsAnOverflowAndTheStreamGoesOn) {
    start();
    DevicePtr d = make(args());
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    ASSERT_FALSE(readFrames(*d, s, 100000, false).empty());
    ASSERT_EQ(sim->command("stall " + std::to_string(kStallMs)), "ok stall " + std::to_string(kStallMs));
    int overflows = 0;
    const auto deadline = test_common::deadlineIn(kWait);
    while (overflows == 0 && test_common::Clock::now() < deadline) readFrames(*d, s, 8192, false, &overflows);
    ASSERT_GE(overflows, 1) << "the gap was told";
    const size_t after = static_cast<size_t>(kRate * kStallMs / 1000);
    EXPECT_EQ(readFrames(*d, s, after, false).size(), 2 * after);
    d->deactivateStream(s);
    d->closeStream(s);
}

struct TimedRead {
    int frames;
    int flags;
    long long timeNs;
};

// Two reads in a row with no break between them (a busy machine may drop packets: then again).
bool twoReadsInARow(SoapySDR::Device& d, SoapySDR::Stream* s, TimedRead& first, TimedRead& second) {
    std::vector<float> f(d.getStreamMTU(s) * 2);
    void* buffs[] = {f.data()};
    const auto deadline = test_common::deadlineIn(kWait);
    while (test_common::Clock::now() < deadline) {
        first.frames = d.readStream(s, buffs, f.size() / 2, first.flags, first.timeNs, kReadTimeoutUs);
        if (first.frames <= 0) continue;
        second.frames = d.readStream(s, buffs, f.size() / 2, second.flags, second.timeNs, kReadTimeoutUs);
        if (second.frames > 0) return true;
    }
    return false;
}

TEST_F(SoapyDeviceTest, EachReadCarriesTheServersTimeOfItsFirstSample) {
    start();
    DevicePtr d = make(args());
    EXPECT_TRUE(d->hasHardwareTime(""));
    EXPECT_EQ(d->getHardwareTime(""), 0) << "no time before the first packet";
    EXPECT_THROW(d->setHardwareTime(0, ""), std::runtime_error) << "the server's clock is not ours to set";
    d->setSampleRate(SOAPY_SDR_RX, 0, kRate);
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    TimedRead first{}, second{};
    ASSERT_TRUE(twoReadsInARow(*d, s, first, second));
    EXPECT_TRUE(first.flags & SOAPY_SDR_HAS_TIME);
    EXPECT_TRUE(second.flags & SOAPY_SDR_HAS_TIME);
    EXPECT_GT(first.timeNs, 0);
    const double frameNs = 1e9 / kRate;
    EXPECT_NEAR(static_cast<double>(second.timeNs - first.timeNs), first.frames * frameNs, 2.0)
        << "the second read starts where the first ended";
    EXPECT_GE(static_cast<double>(d->getHardwareTime("")), second.timeNs + second.frames * frameNs - 2.0)
        << "the newest time is at least the end of what was read";
    d->closeStream(s);
}

// The mean of I and of Q over `frames` frames read after `skip` frames.
std::pair<double, double> meanOf(const std::vector<float>& iq, size_t skip) {
    if (iq.size() / 2 <= skip) return {NAN, NAN};  // too few came
    double i = 0, q = 0;
    const size_t frames = iq.size() / 2 - skip;
    for (size_t k = skip; k < iq.size() / 2; ++k) {
        i += iq[2 * k];
        q += iq[2 * k + 1];
    }
    return {i / frames, q / frames};
}

// A carrier at the tuned frequency is a constant offset of its amplitude on I: off, a read
// keeps it; on (the default), it is taken away within milliseconds; switched on while
// streaming, it goes from the samples after the switch.
TEST_F(SoapyDeviceTest, DcRemovalTakesAwayAConstantOffsetAndOffKeepsIt) {
    start({"--carrier", "100000000:-20"});
    constexpr double kOffset = 0.1;   // -20 dBFS
    constexpr double kNear = 0.02;
    constexpr size_t kFrames = 200000;  // 0.1 s
    constexpr size_t kSettle = 20000;   // ten of the tracker's time constants
    DevicePtr d = make(args());
    d->setSampleRate(SOAPY_SDR_RX, 0, kRate);
    d->setFrequency(SOAPY_SDR_RX, 0, kTuning);
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    const struct {
        bool on;
        double meanI;
    } modes[] = {{false, kOffset}, {true, 0.0}};
    for (const auto& mode : modes) {
        d->setDCOffsetMode(SOAPY_SDR_RX, 0, mode.on);
        EXPECT_EQ(d->getDCOffsetMode(SOAPY_SDR_RX, 0), mode.on);
        ASSERT_EQ(d->activateStream(s), 0);
        const auto iq = readFrames(*d, s, kFrames, false);
        ASSERT_EQ(iq.size(), 2 * kFrames);
        const auto [i, q] = meanOf(iq, kSettle);
        EXPECT_NEAR(i, mode.meanI, kNear) << "DC removal " << (mode.on ? "on" : "off");
        EXPECT_NEAR(q, 0.0, kNear);
        ASSERT_EQ(d->deactivateStream(s), 0);
    }

    d->setDCOffsetMode(SOAPY_SDR_RX, 0, false);
    ASSERT_EQ(d->activateStream(s), 0);
    ASSERT_NEAR(meanOf(readFrames(*d, s, kFrames, false), kSettle).first, kOffset, kNear);
    d->setDCOffsetMode(SOAPY_SDR_RX, 0, true);
    // What the ring held before the switch still has the offset: read on until it is gone.
    const bool removed = test_common::pollUntil(
        [&] { return std::fabs(meanOf(readFrames(*d, s, kFrames, false), kSettle).first) < kNear; },
        test_common::deadlineIn(kWait));
    EXPECT_TRUE(removed) << "switched on while streaming";
    d->closeStream(s);
}

// A program opens what its find returned: the token comes back from its reference, in this
// process only. A reference from another run opens without a token and says so.
TEST_F(SoapyDeviceTest, AFindResultOpensWithItsTokenAndAForeignReferenceWithout) {
    start();
    const SoapySDR::KwargsList found = SoapySDR::Device::enumerate(args());
    ASSERT_EQ(found.size(), 1u);
    DevicePtr owner = make(found[0]);
    SoapySDR::Stream* os = owner->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(owner->activateStream(os), 0);
    ASSERT_FALSE(readFrames(*owner, os, 20000, false).empty());
    EXPECT_TRUE(inControl(*owner)) << "the token came back from " << found[0].at("token_ref");

    SoapySDR::Kwargs foreign = found[0];
    foreign["token_ref"] = "t999";
    DevicePtr listener = make(foreign);
    const auto lines = logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("token_ref=t999 is from another program run") != std::string::npos;
    }));
    SoapySDR::Stream* ls = listener->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(listener->activateStream(ls), 0);
    ASSERT_FALSE(readFrames(*listener, ls, 20000, false).empty());
    EXPECT_EQ(listener->getHardwareInfo().at("in_control"), "false");
    EXPECT_TRUE(inControl(*owner));
    listener->closeStream(ls);
    owner->closeStream(os);
}

// A second user of a receiver in use, without the token, listens and says so.
TEST_F(SoapyDeviceTest, ASecondUserWithoutTheTokenListensAndReportsIt) {
    start();
    DevicePtr owner = make(args());
    SoapySDR::Stream* os = owner->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(owner->activateStream(os), 0);
    ASSERT_FALSE(readFrames(*owner, os, 20000, false).empty());
    const std::string bare = "http://127.0.0.1:" + std::to_string(sim->port()) + "/";
    DevicePtr listener = make({{"driver", "quorvan"}, {"link", bare}, {"serial", "A1"}});
    SoapySDR::Stream* ls = listener->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(listener->activateStream(ls), 0);
    EXPECT_EQ(readFrames(*listener, ls, 20000, false).size(), 40000u) << "a listener gets the samples too";
    EXPECT_EQ(listener->getHardwareInfo().at("in_control"), "false");
    EXPECT_EQ(listener->readSetting("take_control"), "false");
    EXPECT_TRUE(inControl(*owner));
    listener->closeStream(ls);
    owner->closeStream(os);
}

// User `id`'s entry ("[id=ID ... ]") in the simulator's users report; "" when absent.
std::string userEntry(const std::string& report, const std::string& id) {
    const size_t start = report.find("[id=" + id + " ");
    if (start == std::string::npos) return "";
    return report.substr(start, report.find(']', start) - start);
}

// Control asked for while stopped is asked for once the stream starts, and then forgotten;
// readSetting says whether the device is in control, not what was asked.
TEST_F(SoapyDeviceTest, TakeControlWrittenWhileStoppedIsAskedForAtTheNextActivationOnly) {
    start();
    DevicePtr owner = make(args());
    SoapySDR::Stream* os = owner->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(owner->activateStream(os), 0);
    ASSERT_TRUE(inControl(*owner));

    // Made directly: SoapySDR's make would hand back the owner's device for the same arguments.
    std::unique_ptr<SoapySDR::Device> taker(makeQuorvan(args()));
    taker->writeSetting("take_control", "true");
    EXPECT_EQ(taker->readSetting("take_control"), "false") << "stopped: not in control";
    SoapySDR::Stream* ts = taker->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(taker->activateStream(ts), 0);
    EXPECT_TRUE(inControl(*taker)) << "asked for once streaming, with the token";
    EXPECT_TRUE(test_common::pollUntil([&] { return owner->readSetting("take_control") == "false"; },
                                       test_common::deadlineIn(kWait)))
        << "the owner lost control to it";
    EXPECT_EQ(taker->readSetting("take_control"), "true");

    // Started again, it does not ask again. Once the server holds a margin sent while
    // streaming, the session's first requests are out; its last calls, on stopping, follow them.
    const size_t since = sim->mark();
    ASSERT_EQ(taker->deactivateStream(ts), 0);
    ASSERT_EQ(taker->activateStream(ts), 0);
    const std::string hello = sim->waitForLine("hello ", since, kWaitMs);
    ASSERT_FALSE(hello.empty());
    const std::string id = sim_test::lineField(hello, "id");
    taker->writeSetting("margin", "7");
    EXPECT_TRUE(test_common::pollUntil([&] { return userEntry(sim->command("users"), id).find(" margin=7 ") != std::string::npos; },
                                       test_common::deadlineIn(kWait)));
    ASSERT_EQ(taker->deactivateStream(ts), 0);
    const std::string call = "call id=" + id + " fn=";
    ASSERT_FALSE(sim->waitForLine(call + "\"ReleaseDevice\"", since, kWaitMs).empty());
    const auto lines = sim->lines();
    EXPECT_EQ(std::find(lines.begin() + static_cast<std::ptrdiff_t>(since), lines.end(), call + "\"TakeControl\""),
              lines.end());
    taker->closeStream(ts);
    owner->closeStream(os);
}

// Index of the first line at or after `since` that starts with `prefix`; lines.size() when none.
size_t lineIndex(const std::vector<std::string>& lines, size_t since, const std::string& prefix) {
    for (size_t i = since; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

// Ending the stream, or the device while it streams, ends the session as the server expects:
// Uninit, ReleaseDevice, then a closing handshake.
TEST_F(SoapyDeviceTest, ClosingTheStreamOrTheDeviceEndsTheSessionCleanly) {
    start();
    for (const bool closeStreamFirst : {true, false}) {
        SCOPED_TRACE(closeStreamFirst ? "closeStream" : "the device unmade while streaming");
        const size_t since = sim->mark();
        std::unique_ptr<SoapySDR::Device> d(makeQuorvan(args()));
        SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        ASSERT_EQ(d->activateStream(s), 0);
        ASSERT_FALSE(readFrames(*d, s, 20000, false).empty());
        // The session is the connection that started the receiver (the probe's never does).
        std::string id;
        ASSERT_TRUE(test_common::pollUntil([&] {
            const auto lines = sim->lines();
            for (size_t i = since; i < lines.size() && id.empty(); ++i)
                if (lines[i].rfind("call id=", 0) == 0 && lines[i].find(" fn=\"Init\"") != std::string::npos)
                    id = sim_test::lineField(lines[i], "id");
            return !id.empty();
        }, test_common::deadlineIn(kWait)));
        if (closeStreamFirst) d->closeStream(s);
        d.reset();
        const std::string disconnect = "disconnect id=" + id;
        ASSERT_FALSE(sim->waitForLine(disconnect, since, kWaitMs).empty());
        const auto lines = sim->lines();
        const std::string call = "call id=" + id + " fn=";
        const size_t uninit = lineIndex(lines, since, call + "\"Uninit\"");
        const size_t release = lineIndex(lines, since, call + "\"ReleaseDevice\"");
        const size_t closed = lineIndex(lines, since, disconnect);
        EXPECT_LT(uninit, release);
        EXPECT_LT(release, closed);
        ASSERT_LT(closed, lines.size());
        EXPECT_EQ(lines[closed], disconnect + " code=1000") << "a closing handshake";
    }
}

std::string makeFailure(const SoapySDR::Kwargs& a) {
    try {
        std::unique_ptr<SoapySDR::Device> d(makeQuorvan(a));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

TEST_F(SoapyDeviceTest, FailuresAreWordedAsTheToolWordsThem) {
    start();
    std::string certText;
    try {
        quorvan_net::probeServer(quorvan_net::parseServerLink(link(true)), "", 8000);
    } catch (const quorvan_net::CertError& e) {
        certText = quorvan_net::userErrorText(e, quorvan_net::ErrorSetting::kProbe);
    }
    ASSERT_FALSE(certText.empty());
    const struct {
        SoapySDR::Kwargs args;
        std::string text;
    } cases[] = {
        {{{"link", "ftp://h/#token=s3cret"}},
         receiver_check::invalidLinkText(quorvan_net::serverLinkProblem("ftp://h/#token=s3cret"))},
        {{}, receiver_check::invalidLinkText(quorvan_net::serverLinkProblem(""))},
        {{{"link", link()}, {"serial", "NOPE"}}, "no receiver NOPE on this server (it has: A1, D2)"},
        {{{"link", link(true)}, {"serial", "A1"}}, certText},
        {{{"link", link()}, {"tuner", "two"}}, "tuner=two: not a number"},
        {{{"link", link()}, {"tuner", "1e30"}}, "tuner=1e30: not a number"},
        {{{"link", link()}, {"margin", "nan"}}, "margin=nan: not a number"},
        {{{"link", link()}, {"narrow", "inf"}}, "narrow=inf: not a number"},
    };
    for (const auto& c : cases) {
        const std::string text = makeFailure(c.args);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find(kToken), std::string::npos);
    }
    // With the certificate's fingerprint pinned, the same link opens.
    std::unique_ptr<SoapySDR::Device> d(makeQuorvan({{"link", link(true)}, {"serial", "A1"}, {"pin", sim->fingerprint()}}));
    EXPECT_EQ(d->getHardwareInfo().at("serial"), "A1");
}

// The hello lines of a simulator: "hello id=N may=1" when a token of its own came with one.
std::vector<std::string> hellos(sim_test::SimProcess& server) {
    std::vector<std::string> found;
    for (const std::string& line : server.lines())
        if (line.rfind("hello ", 0) == 0) found.push_back(line);
    return found;
}

bool isRef(const std::string& ref) {
    return ref.size() == 32 && std::all_of(ref.begin(), ref.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A reference stands for one token on one server: 128 random bits, redeemed for that link only.
TEST(TokenRefs, AreRandomHexBoundToTheirServer) {
    const std::string a = tokenRef("tok", "http://127.0.0.1:1");
    const std::string b = tokenRef("tok", "http://127.0.0.1:2");
    const std::string c = tokenRef("other", "http://127.0.0.1:1");
    for (const std::string& ref : {a, b, c}) EXPECT_TRUE(isRef(ref)) << ref;
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16)) << "not a counter";
    EXPECT_EQ(tokenRef("tok", "http://127.0.0.1:1"), a) << "the same pair keeps its reference";
    EXPECT_EQ(tokenOfRef(a, "http://127.0.0.1:1"), "tok");
    EXPECT_EQ(tokenOfRef(a, "http://127.0.0.1:2"), "") << "another server";
    EXPECT_EQ(tokenOfRef(a, "https://127.0.0.1:1"), "") << "the same address without TLS is another link";
    EXPECT_EQ(tokenOfRef("t1", "http://127.0.0.1:1"), "");
    EXPECT_EQ(tokenRef("", "http://127.0.0.1:1"), "");
}

// Server B knows A's token too, so a hello that carried it would be let in with control
// (may=1): B sees no such hello when opened with the reference A's find gave.
TEST_F(SoapyDeviceTest, AReferenceMadeForOneServerGivesAnotherServerNoToken) {
    start();
    sim_test::SimProcess other({"--no-tls", "--receiver", "rsp1a:A1", "--token", kToken});
    const SoapySDR::KwargsList found = findQuorvan(args());
    ASSERT_EQ(found.size(), 1u);
    const std::string ref = found[0].at("token_ref");
    EXPECT_TRUE(isRef(ref)) << ref;

    SoapySDR::Kwargs elsewhere = found[0];
    elsewhere["link"] = "http://127.0.0.1:" + std::to_string(other.port());
    DevicePtr d = make(elsewhere);
    EXPECT_EQ(d->getHardwareInfo().at("in_control"), "false");
    const auto lines = logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("token_ref=" + ref + " is from another program run or for another server") != std::string::npos;
    }));
    const std::vector<std::string> seen = hellos(other);
    ASSERT_FALSE(seen.empty()) << "the device probed B";
    for (const std::string& hello : seen) EXPECT_EQ(sim_test::lineField(hello, "may"), "0") << hello;
    d.reset();
    EXPECT_TRUE(other.stop());
}

// A token file others cannot read gives the token and keeps it out of find results; one
// they may read, and a token given twice, are refused before any connection.
TEST_F(SoapyDeviceTest, ATokenFileGivesTheTokenAndOneOpenToOthersIsRefused) {
    start();
    const std::string bare = "http://127.0.0.1:" + std::to_string(sim->port());
    const std::string file = tempDir() + "/token";
    test_common::writeFile(file, std::string(kToken) + "\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const SoapySDR::Kwargs byFile = {{"driver", "quorvan"}, {"link", bare}, {"token_file", file}, {"serial", "A1"}};
    const SoapySDR::KwargsList found = findQuorvan(byFile);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("token_file"), file) << "the file outlives this process";
    EXPECT_EQ(found[0].count("token_ref"), 0u);
    EXPECT_FALSE(containsToken(found[0]));
    DevicePtr owner = make(found[0]);
    SoapySDR::Stream* os = owner->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(owner->activateStream(os), 0);
    ASSERT_FALSE(readFrames(*owner, os, 20000, false).empty());
    EXPECT_TRUE(inControl(*owner)) << "the token came from the file";
    owner->closeStream(os);
    owner.reset();

    const std::string shared = tempDir() + "/shared-token";
    test_common::writeFile(shared, kToken);
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    const struct {
        SoapySDR::Kwargs args;
        std::string text;
    } refused[] = {
        {{{"link", bare}, {"token_file", shared}},
         "token_file=: cannot read " + shared + ": other users may read or write it (make it owner-only: chmod 600)"},
        {{{"link", bare}, {"token_file", tempDir() + "/none"}}, "token_file=: cannot read " + tempDir() + "/none: no such file"},
        {{{"link", link()}, {"token_file", file}},
         "token_file= and a link with its own #token= cannot go together: give the token once"},
    };
    for (const auto& c : refused) EXPECT_EQ(makeFailure(c.args), c.text);
}

// Programs show and save device strings: a token in the link is used, with a warning.
TEST_F(SoapyDeviceTest, ALinkWithItsTokenWarnsThatDeviceStringsAreShownAndSaved) {
    start();
    const size_t before = logged().size();
    DevicePtr d = make(args());
    const auto lines = logged();
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                            [](const std::string& l) {
                                return l.find("the link carries its #token=, and programs show and save device strings; "
                                              "token_file=PATH keeps the token out of them") != std::string::npos;
                            }),
              1);
}

}  // namespace
}  // namespace quorvan_soapy
