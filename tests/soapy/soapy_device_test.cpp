// The SoapySDR device against the simulator, called in process: found by link, opened by
// serial (directly and through SoapySDR::Device::make with the driver registered here), its
// rates, ranges and gains, a second of CF32 and of CS16 with the carriers at their offsets,
// one overflow per gap, time-outs while stopped, failures worded as the tool words them, and
// never the token in what it shows.
#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/error_text.h"
#include "client/receiver_check.h"
#include "client/server_probe.h"
#include "common/deadline.h"
#include "common/free_port.h"
#include "soapy/quorvan_device.h"
#include "soapy/quorvan_find.h"
#include "soapy/stream_formats.h"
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
constexpr long kReadTimeoutUs = 1000000;
constexpr int kStallMs = 500;

struct DeviceDeleter {
    void operator()(SoapySDR::Device* d) const { SoapySDR::Device::unmake(d); }
};
using DevicePtr = std::unique_ptr<SoapySDR::Device, DeviceDeleter>;

class SoapyDeviceTest : public sim_test::SimFixture {
protected:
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
            EXPECT_EQ(f.at("link"), link()) << "the link as passed, to open it with";
            EXPECT_EQ(f.at("label").find(kToken), std::string::npos);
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

    EXPECT_EQ(d->listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"LNA", "IFGR"}));
    EXPECT_EQ(d->getGainRange(SOAPY_SDR_RX, 0, "IFGR").minimum(), 20);
    EXPECT_EQ(d->getGainRange(SOAPY_SDR_RX, 0, "IFGR").maximum(), 59);
    d->setGain(SOAPY_SDR_RX, 0, "IFGR", 33);
    EXPECT_EQ(d->getGain(SOAPY_SDR_RX, 0, "IFGR"), 33);
    d->setGainMode(SOAPY_SDR_RX, 0, false);
    EXPECT_FALSE(d->getGainMode(SOAPY_SDR_RX, 0));
    EXPECT_FALSE(d->hasDCOffsetMode(SOAPY_SDR_RX, 0));

    std::vector<std::string> keys;
    for (const auto& s : d->getSettingInfo()) keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"margin", "take_control", "reconnect"}));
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
    EXPECT_EQ(d->getHardwareInfo().at("in_control"), "true") << "the token gives control";

    ASSERT_EQ(d->deactivateStream(s), 0);
    EXPECT_EQ(d->readStream(s, buffs, 1024, flags, timeNs, 1000), SOAPY_SDR_TIMEOUT) << "stopped";
    d->closeStream(s);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoapyStreamTest, ::testing::Values(SOAPY_SDR_CF32, SOAPY_SDR_CS16));

TEST_F(SoapyDeviceTest, AGapInTheServersTimelineIsOneOverflow) {
    start();
    DevicePtr d = make(args());
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(d->activateStream(s), 0);
    int overflows = 0;
    ASSERT_FALSE(readFrames(*d, s, 100000, false, &overflows).empty());
    EXPECT_EQ(overflows, 0);
    ASSERT_EQ(sim->command("stall " + std::to_string(kStallMs)), "ok stall " + std::to_string(kStallMs));
    // Read until the overflow comes, then as much again as the stall lost: no second one.
    const auto deadline = test_common::deadlineIn(kWait);
    while (overflows == 0 && test_common::Clock::now() < deadline) readFrames(*d, s, 8192, false, &overflows);
    ASSERT_EQ(overflows, 1) << "the gap was told";
    readFrames(*d, s, static_cast<size_t>(kRate * kStallMs / 1000), false, &overflows);
    EXPECT_EQ(overflows, 1) << "once";
    d->deactivateStream(s);
    d->closeStream(s);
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

}  // namespace
}  // namespace quorvan_soapy
