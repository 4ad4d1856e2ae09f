// The simulator's building blocks on their own: records, Base64, margins, the channel
// filter and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "sim/base64.h"
#include "sim/channel_cutter.h"
#include "sim/device_records.h"
#include "sim/receiver_model.h"
#include "sim/signal_source.h"
#include "sim/sim_options.h"
#include "sim/stream_feed.h"

namespace quorvan_sim {
namespace {

TEST(Base64, RoundTripsEveryLength) {
    // Lengths 0 to 9 cover every remainder modulo 3, so every padding form is encoded and decoded;
    // the byte values wrap modulo 256.
    for (size_t n = 0; n < 10; ++n) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(i * 37 + 200));
        const std::string text = encodeBase64(bytes);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(decodeBase64(text), bytes) << text;
    }
}

TEST(Base64, RejectsMalformedText) {
    // In order: a length that is not a multiple of 4, padding before data, a character outside the
    // alphabet, padding in a group that is not last, and "R" leaving non-zero bits past the single
    // encoded byte.
    for (const char* bad : {"A", "AB=C", "AB*D", "QQ==QQ==", "QR=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeBase64(bad).has_value());
    }
}

// Checks that each setting lands at its byte offset: bandwidth at 0, gain reduction at 12, LNA
// state as the byte at 16, RF frequency at 40, and AGC as an integer at 80, where 0 means off.
TEST(DeviceRecords, TunerFieldsLandAtTheirOffsets) {
    TunerSettings s;
    s.rfHz = 123456789.0;
    s.gainReduction = 45;
    s.lnaState = 7;
    s.agc = false;
    s.bandwidthKhz = 1536;
    const TunerRecord r = makeTunerRecord(s);
    EXPECT_EQ(readDouble(r, 40), 123456789.0);
    EXPECT_EQ(readInt32(r, 12), 45);
    EXPECT_EQ(r[16], 7);
    EXPECT_EQ(readInt32(r, 80), 0);
    EXPECT_EQ(readInt32(r, 0), 1536);
    EXPECT_EQ(r[72], 1);
    const TunerSettings back = readTuner(r);
    EXPECT_EQ(back.rfHz, s.rfHz);
    EXPECT_EQ(back.lnaState, 7);
    EXPECT_FALSE(back.agc);
}

TEST(Margins, ShiftKeepsQuantisationNoiseUnderTheFloor) {
    struct Case {
        double noiseRms;
        int margin;
        int shift;
    };
    // 16.4 with margin 10 gives shift 4: a step of 16 has quantisation rms 16/√12 ≈ 4.62, and
    // 16.4/4.62 is about 11.0 dB, which meets 10; shift 5 would give only about 5 dB. Margin 0 and
    // zero noise give no shift, and very large noise stops at 15.
    for (Case c : {Case{16.4, 0, 0}, Case{16.4, 10, 4}, Case{16.4, 16, 3}, Case{16.4, 26, 1}, Case{1000, 10, 10},
                   Case{1e9, 10, 15}, Case{0, 10, 0}}) {
        SCOPED_TRACE(c.noiseRms);
        SCOPED_TRACE(c.margin);
        const int s = shiftForMargin(c.noiseRms, c.margin);
        EXPECT_EQ(s, c.shift);
        // The bounds apply only to shifts strictly between 0 and 15. Each shift step moves the
        // ratio by 20·log10 2 ≈ 6.02 dB, so the chosen shift lands within one step above the
        // margin.
        if (s > 0 && s < 15) {
            const double quantisationRms = std::pow(2.0, s) / std::sqrt(12.0);
            EXPECT_LE(20 * std::log10(c.noiseRms / quantisationRms), c.margin + 6.03);
            EXPECT_GE(20 * std::log10(c.noiseRms / quantisationRms), c.margin);
        }
    }
}

TEST(GainModel, FamiliesMapTheirSettingsToGain) {
    const auto receivers = defaultReceivers();
    EXPECT_EQ(relativeGainDb(receivers[0], 40, 0, false), 0);
    EXPECT_EQ(relativeGainDb(receivers[0], 50, 2, false), -16);
    EXPECT_EQ(relativeGainDb(receivers[0], 59, 9, true), 0) << "AGC holds the level";
    // The expected 19.6 dB is written as 49.6 - 30.
    EXPECT_NEAR(relativeGainDb(receivers[2], 0, 0, false), 49.6 - 30, 1e-9) << "RTL index 0 is the highest gain";
    EXPECT_EQ(relativeGainDb(receivers[3], 0, 2, false), -12);
    EXPECT_EQ(relativeGainDb(receivers[4], 0, 0, false), 10);
}

// Filters a tone at `hz` through a cutter and returns its output amplitude relative to the input.
double passedAmplitude(int decimation, double rate, double offset, double hz) {
    // Each input tone has amplitude 10000 over 65536 frames; the cutter returns interleaved I/Q at
    // rate/decimation.
    ChannelCutter cutter(decimation, rate);
    cutter.setOffset(offset);
    std::vector<int16_t> iq(2 * 65536);
    for (size_t n = 0; n < 65536; ++n) {
        const auto z = std::polar(10000.0, 2 * M_PI * hz * double(n) / rate);
        iq[2 * n] = int16_t(std::lround(z.real()));
        iq[2 * n + 1] = int16_t(std::lround(z.imag()));
    }
    std::vector<int32_t> out;
    cutter.process(iq.data(), 65536, out);
    EXPECT_EQ(out.size(), 2 * size_t(65536 / decimation));
    // Skip the filter's start-up; measure the steady part.
    const size_t frames = out.size() / 2;
    const double outRate = rate / decimation;
    std::complex<double> acc = 0;
    size_t count = 0;
    for (size_t n = frames / 4; n < frames; ++n, ++count)
        acc += std::complex<double>(out[2 * n], out[2 * n + 1]) * std::polar(1.0, -2 * M_PI * (hz - offset) * double(n) / outRate);
    // Dividing by √decimation as well means a passband tone reads 1.0 only when the cutter's
    // output amplitude is √decimation times its input.
    return std::abs(acc) / double(count) / (10000.0 * std::sqrt(double(decimation)));
}

TEST(ChannelCutter, PassesTheChannelAndRejectsTheRest) {
    // 2 MHz / 8 gives a 250 kHz output rate. The two in-band tones sit 10 kHz and 40 kHz from
    // their channel centres.
    EXPECT_NEAR(passedAmplitude(8, 2e6, 200e3, 210e3), 1.0, 0.01);
    EXPECT_NEAR(passedAmplitude(8, 2e6, -300e3, -340e3), 1.0, 0.01);
    EXPECT_LT(passedAmplitude(8, 2e6, 200e3, 600e3), 1e-3) << "a tone far outside must not alias in";
    // A 250 kHz tone lands exactly on the output rate and would fold onto the centre if the filter
    // let it through.
    EXPECT_LT(passedAmplitude(8, 2e6, 0, 250e3), 1e-3) << "one output rate away";
}

TEST(SignalSource, CarrierOutsideTheBandIsAbsent) {
    SignalSource source({{100.2e6, -20, 0, 0}}, -INFINITY, 1);
    std::vector<int16_t> in, out;
    source.generate(100e6, 2e6, 0, 4096, in);
    source.generate(110e6, 2e6, 0, 4096, out);
    int peakIn = 0, peakOut = 0;
    for (int16_t v : in) peakIn = std::max(peakIn, std::abs(int(v)));
    for (int16_t v : out) peakOut = std::max(peakOut, std::abs(int(v)));
    // With the band at 100 MHz ± 1 MHz the carrier at 100.2 MHz is inside. 3277 matches
    // 32768·10^(−20/20) for its −20 level. The 110 MHz band leaves it out entirely.
    EXPECT_NEAR(peakIn, 3277, 2);
    EXPECT_EQ(peakOut, 0);
}

struct BadOptions {
    std::vector<std::string> args;
    const char* messageStart;
};

// Gives each parameter a readable name in test output: the arguments separated by blanks.
std::ostream& operator<<(std::ostream& out, const BadOptions& c) {
    for (const auto& a : c.args) out << a << " ";
    return out;
}

class OptionErrors : public ::testing::TestWithParam<BadOptions> {};

TEST_P(OptionErrors, NameTheOffendingOption) {
    try {
        parseOptions(GetParam().args);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        // rfind with start 0 checks that the message begins with the offending option's name.
        EXPECT_EQ(std::string(e.what()).rfind(GetParam().messageStart, 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    ::testing::Values(BadOptions{{"--port", "70000"}, "--port"}, BadOptions{{"--port"}, "--port"},
                      BadOptions{{"--receiver", "toaster:1"}, "--receiver"},
                      BadOptions{{"--redirect", "303"}, "--redirect"}, BadOptions{{"--carrier", "1e6"}, "--carrier"},
                      BadOptions{{"--cert", "a.pem"}, "--cert"}, BadOptions{{"--bogus"}, "unknown option"}));

TEST(Options, HelpMentionsEveryOption) {
    const std::string help = usageText();
    // Every option must appear in the usage text, so a new option without help text fails here.
    for (const char* o : {"--listen", "--port", "--alt-port", "--no-tls", "--cert", "--key", "--base-path", "--ws",
                          "--max-margin", "--no-channels", "--real", "--token-file", "--max-users", "--block",
                          "--receiver", "--carrier", "--noise-dbfs", "--packet-frames", "--redirect", "--http-status",
                          "--http-body", "--upgrade-delay", "--fragment", "--dump-dir", "--queue-limit-mb"})
        EXPECT_NE(help.find(o), std::string::npos) << o;
}

}  // namespace
}  // namespace quorvan_sim
