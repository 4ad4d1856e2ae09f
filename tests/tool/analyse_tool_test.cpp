// `quorvan-net analyse` on float32 recordings written by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/tool_process.h"

namespace {

using ::testing::HasSubstr;
using tool_test::runTool;

// Fixture with a temporary directory; recording writes interleaved float32 I/Q frames there and
// returns the file's path.
class AnalyseTool : public ::testing::Test {
protected:
    // Two tones: +200 kHz at -20 dBFS and -300 kHz at -35 dBFS, at 2 MS/s.
    std::string recording(size_t frames) {
        const std::string path = dir_ + "/rec.f32";
        std::vector<float> iq(2 * frames);
        for (size_t n = 0; n < frames; ++n) {
            // Amplitude 0.1 is -20 dBFS and 10^(-35/20) is about 0.0178, -35 dBFS; the second
            // tone's phase falls, placing it at -300 kHz.
            const std::complex<double> v = std::polar(0.1, 2 * M_PI * 200e3 * double(n) / 2e6) +
                                           std::polar(std::pow(10, -35 / 20.0), -2 * M_PI * 300e3 * double(n) / 2e6);
            iq[2 * n] = float(v.real());
            iq[2 * n + 1] = float(v.imag());
        }
        // Four bytes per float, written in host byte order.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(iq.data()), iq.size() * 4);
        return path;
    }

    test_common::TempDir temp_{"quorvan-analyse"};
    // Declared after temp_, so it is initialised from an existing directory.
    const std::string dir_ = temp_.path();
};

TEST_F(AnalyseTool, PrintsTheStrongestCarriersWithTheirFrequencies) {
    const auto result = runTool({"analyse", recording(65536), "--rate", "2M", "--centre", "100M", "--top", "2"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // 65536 frames over an 8192-point FFT make 8 blocks, and 2 MHz / 8192 gives 244.1 Hz per bin.
    EXPECT_THAT(result.out, HasSubstr("65536 frames at 2 MS/s: 8 blocks of 8192 averaged (244.1 Hz bins)\n"));
    // Offsets are added to the centre: 100 MHz + 200 kHz = 100.2 MHz, and 100 MHz - 300 kHz = 99.7
    // MHz.
    EXPECT_THAT(result.out, HasSubstr("\n    +200.000 kHz      100.200000 MHz   -20.0 dBFS\n"));
    EXPECT_THAT(result.out, HasSubstr("\n    -300.000 kHz       99.700000 MHz   -35.0 dBFS\n"));
    // The stronger carrier is listed first.
    EXPECT_LT(result.out.find("+200.000"), result.out.find("-300.000"));
}

TEST_F(AnalyseTool, TooShortARecordingIsAnError) {
    const auto result = runTool({"analyse", recording(1000), "--rate", "2M"});
    // Too few frames is a run failure, exit 1, not a usage error.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr("1000 frames are fewer than one FFT of 8192"));
}

TEST_F(AnalyseTool, UsageErrorsExitWithTwo) {
    const std::string file = recording(8192);
    // Missing rate, missing file, zero rate, an FFT size of 1000, top 0, band -1 and an unknown
    // option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"analyse", file}, {"analyse", "--rate", "2M"}, {"analyse", file, "--rate", "0"},
          {"analyse", file, "--rate", "2M", "--fft", "1000"}, {"analyse", file, "--rate", "2M", "--top", "0"},
          {"analyse", file, "--rate", "2M", "--band", "-1"}, {"analyse", file, "--rate", "2M", "--what"}}) {
        const auto result = runTool(args);
        EXPECT_EQ(result.exitStatus, 2) << args.back();
        EXPECT_THAT(result.err, HasSubstr("usage: quorvan-net analyse"));
    }
    // A missing file is a run failure, exit 1, not a usage error.
    EXPECT_EQ(runTool({"analyse", dir_ + "/missing.f32", "--rate", "2M"}).exitStatus, 1);
}

}  // namespace
