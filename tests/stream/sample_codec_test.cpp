/*
 * Tests sample-body decoding: hand-built Rice bodies, escape bodies, shift scaling, profile
 * selection and round trips through StreamEncoder. The fixture is parameterised over the vector
 * kernel levels. SetUp skips levels the processor lacks and caps dispatch at the tested level, so
 * each case runs on the scalar path and every available kernel. Decodes write into the shared out
 * and reason members, which each test reuses between calls.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "expect_outcome.h"
#include "stream/sample_decoder.h"
#include "stream/stream_encoder.h"
#include "stream/stream_packet.h"
#include "stream/test_signal.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

using Bytes = std::vector<uint8_t>;

// Every case runs on the scalar path and on each instruction-set kernel the processor has.
class SampleCodecTest : public ::testing::TestWithParam<VectorKernel> {
protected:
    void SetUp() override {
        // Comparing the enum as int relies on VectorKernel values ascending from scalar to
        // AVX-512.
        if (static_cast<int>(GetParam()) > static_cast<int>(supportedVectorKernel())) GTEST_SKIP() << "not supported here";
        setVectorKernelLimit(GetParam());
    }
    // Restoring the top level keeps one test's cap from limiting the next.
    void TearDown() override { setVectorKernelLimit(VectorKernel::kAvx512); }

    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a value-returning
    // helper.
    SampleDecoder fresh(int profile) {
        SampleDecoder d;
        std::string r;
        EXPECT_TRUE(selectProfile(d, profile, r));
        return d;
    }

    bool decode(SampleDecoder& d, const Bytes& body, int32_t count, bool escape = false) {
        // Clearing reason first means a successful decode leaves it empty for expectOutcome to
        // check.
        reason.clear();
        return decodeSamples(d, body.data(), body.size(), count, escape, out, reason);
    }

    std::vector<int16_t> out;
    std::string reason;
};

// The first body byte is k. Each value is a unary count q followed by k remainder bits, and u = q
// · 2^k + r is zigzag-mapped. For example, k = 2, q = 2, r = 1 gives u = 9, and odd 9 becomes -5.
// k up to 30 is accepted and 31 or more is rejected. The complex profile needs an even count, and
// zero is refused.
TEST_P(SampleCodecTest, RiceBodiesByHand) {
    const struct {
        const char* name;
        int profile;
        Bytes body;
        int32_t count;
        const char* reason;
        std::vector<int16_t> values;
    } cases[] = {
        {"k=0 one value", 1, {0x00, 0xFE}, 1, nullptr, {0}},
        {"k=0 runs out counting ones", 1, {0x00, 0xFE}, 2, "rice: truncated bitstream", {}},
        {"k=2 q=2 r=1 is -5", 1, {0x02, 0x0B}, 1, nullptr, {-5}},
        {"k=31", 1, {31, 0x00}, 1, "rice: invalid k", {}},
        {"k=255", 1, {255, 0x00}, 1, "rice: invalid k", {}},
        {"k=30 accepted", 1, {30, 0, 0, 0, 0}, 1, nullptr, {0}},
        {"remainder cut short", 1, {0x05, 0x02}, 2, "rice: truncated remainder", {}},
        {"empty body", 0, {}, 2, "rice: empty bitstream", {}},
        {"trailing bytes ignored", 1, {0x02, 0x0B, 0xFF, 0xFF}, 1, nullptr, {-5}},
        {"complex odd count", 0, {0x00, 0x00}, 5, "bad sample count for this profile", {}},
        {"zero count", 1, {0x00, 0x00}, 0, "bad sample count for this profile", {}},
        // k = 2; residuals 3, -2, 1, 1 (u = 6, 3, 2, 2); a fresh predictor passes them through.
        {"profile 0 two frames", 0, {0x02, 0x69, 0x12}, 4, nullptr, {3, -2, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleDecoder d = fresh(c.profile);
        const bool ok = decode(d, c.body, c.count);
        expectOutcome(ok, reason, c.reason, out, c.values);
    }
}

TEST_P(SampleCodecTest, LongRunOfOnesAcrossRefills) {
    // k = 0 and u = 200: 200 one-bits then a zero; residual zigzag(200) = 100.
    Bytes body{0x00};
    for (int i = 0; i < 25; ++i) body.push_back(0xFF);
    body.push_back(0x00);
    SampleDecoder d = fresh(1);
    ASSERT_TRUE(decode(d, body, 1)) << reason;
    // The real cascade's first value passes through unchanged.
    EXPECT_EQ(out, std::vector<int16_t>{100});
}

// Runs of one-bits reaching the end of the body at every byte alignment of the reader
// (one of them once filled the accumulator with 64 one-bits).
TEST_P(SampleCodecTest, RunsOfOnesUpToTheEnd) {
    // Each leading zero byte holds eight zero codes with k = 0, so zeros · 8 values decode. One
    // more runs into ones to the end. The complex case asks for one value more to keep the count
    // even.
    for (int zeros = 0; zeros <= 16; ++zeros) {
        for (int ones = 1; ones <= 16; ++ones) {
            Bytes body{0x00};
            body.insert(body.end(), static_cast<size_t>(zeros), 0x00);
            body.insert(body.end(), static_cast<size_t>(ones), 0xFF);
            SampleDecoder d = fresh(1);
            EXPECT_FALSE(decode(d, body, zeros * 8 + 1)) << zeros << " " << ones;
            EXPECT_EQ(reason, "rice: truncated bitstream");
            SampleDecoder c = fresh(0);
            EXPECT_FALSE(decode(c, body, zeros * 8 + 2)) << zeros << " " << ones;
            EXPECT_EQ(reason, "rice: truncated bitstream");
        }
    }
}

TEST_P(SampleCodecTest, UnaryCountWrapsModulo2To32) {
    // k = 30, q = 4: u = 4 * 2^30 mod 2^32 = 0.
    Bytes body{30, 0x0F, 0, 0, 0, 0};
    SampleDecoder d = fresh(1);
    ASSERT_TRUE(decode(d, body, 1)) << reason;
    EXPECT_EQ(out, std::vector<int16_t>{0});
}

// Escape bodies are raw little-endian 16-bit values. Five bytes cannot hold four values; in the
// nine-byte body the extra byte is ignored.
TEST_P(SampleCodecTest, EscapeBodies) {
    SampleDecoder d = fresh(0);
    EXPECT_FALSE(decode(d, {1, 0, 2, 0, 3}, 4, true));
    EXPECT_EQ(reason, "escape body truncated");
    ASSERT_TRUE(decode(d, {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0xAA}, 4, true)) << reason;
    EXPECT_EQ(out, (std::vector<int16_t>{1, -1, -32768, 32767}));
}

TEST_P(SampleCodecTest, ShiftScalesAndSaturates) {
    std::vector<int16_t> v{1000, 3000, -3000, -1, 0};
    // Shifting by 4 multiplies by 16 and saturates: 3000 · 16 = 48000 becomes 32767, and -48000
    // becomes -32768.
    applyShift(v, 4);
    EXPECT_EQ(v, (std::vector<int16_t>{16000, 32767, -32768, -16, 0}));
    std::vector<int16_t> same{5, -5};
    applyShift(same, 0);
    EXPECT_EQ(same, (std::vector<int16_t>{5, -5}));
}

TEST_P(SampleCodecTest, UnknownProfile) {
    SampleDecoder d;
    // Only profiles 0 and 1 are used elsewhere; ids 3, 4 and 7 must be refused by name.
    for (int p : {3, 4, 7}) {
        std::string r;
        EXPECT_FALSE(selectProfile(d, p, r));
        EXPECT_EQ(r, "unknown profile id");
    }
}

// Escape and silent packets advance the predictors exactly as the encoder's: the Rice
// packet after them decodes to the encoder's samples.
TEST_P(SampleCodecTest, EscapeAndSilentAdvanceThePredictors) {
    // Profile 1 takes n real values, and profile 0 takes n / 2 I/Q frames of the same length.
    for (int profile : {0, 1}) {
        SCOPED_TRACE(profile);
        SignalSpec recipe;
        const size_t n = 2000;
        const std::vector<int16_t> first = profile == 1 ? makeRealSignal(recipe, n) : makeIqSignal(recipe, n / 2);
        recipe.seed = 2;
        const std::vector<int16_t> second = profile == 1 ? makeRealSignal(recipe, n) : makeIqSignal(recipe, n / 2);
        const std::vector<int16_t> zeros(n, 0);

        struct Lead {
            const std::vector<int16_t>* values;
            BodyChoice choice;
            uint8_t expectedFlag;
        } leads[] = {{&first, BodyChoice::kEscape, 0x80}, {&first, BodyChoice::kRice, 0x00},
                     {&zeros, BodyChoice::kAuto, 0x10}, {&zeros, BodyChoice::kEscape, 0x80}};
        for (const auto& lead : leads) {
            // A new encoder per lead pairs with the fresh StreamState below, so both sides start
            // from the same predictors.
            StreamEncoder enc(profile);
            PacketOptions o;
            o.sampleRate = 1000;
            o.body = lead.choice;
            const Bytes p1 = enc.encode(*lead.values, o);
            o.body = BodyChoice::kRice;
            const Bytes p2 = enc.encode(second, o);
            EXPECT_EQ(p1[4] & 0x90, lead.expectedFlag);
            EXPECT_EQ(p2[4] & 0x90, 0);

            StreamState state;
            resetStreamState(state);
            PacketHeader h;
            ASSERT_TRUE(decodePacket(state, p1.data(), p1.size(), 1 << 20, out, h, reason)) << reason;
            EXPECT_EQ(out, *lead.values);
            // The Rice packet decodes correctly only if the first packet advanced the decoder's
            // predictors exactly as the encoder's.
            ASSERT_TRUE(decodePacket(state, p2.data(), p2.size(), 1 << 20, out, h, reason)) << reason;
            EXPECT_EQ(out, second);
        }
    }
}

// Long codes, the body's last bytes and samples beyond 16 bits end the fused Rice kernel
// early; the general reader must take over exactly where it stopped.
TEST_P(SampleCodecTest, RiceCodesThatInterruptTheFusedKernel) {
    std::vector<int32_t> residuals;
    // The base pattern keeps residuals within -9..9. The three outliers below force a long unary
    // run, a wide negative and a sample beyond 16 bits.
    for (int i = 0; i < 4000; ++i) residuals.push_back((i * 37) % 19 - 9);
    residuals[1001] = 1 << 20;      // a run of 2^21 / 8 one-bits with k = 3
    residuals[2500] = -(1 << 12);
    residuals[2501] = 40000;        // the sample leaves 16 bits (kept as its low 16 bits)
    for (int k : {0, 3, 7}) {
        SCOPED_TRACE(k);
        Bytes body;
        writeRiceBody(residuals.data(), residuals.size(), k, body);
        SampleDecoder d = fresh(0);
        ASSERT_TRUE(decode(d, body, static_cast<int32_t>(residuals.size()))) << reason;
        const std::vector<int16_t> got = out;
        // Kept to check that the kernel path and the scalar path leave the first complex stage
        // with the same coefficients.
        const auto wRe = d.complexStages[0].wRe;

        // The reference decode runs on the scalar path. The parameter level is restored before the
        // cut body below, so that decode runs on the kernel.
        setVectorKernelLimit(VectorKernel::kScalar);
        SampleDecoder reference = fresh(0);
        ASSERT_TRUE(decode(reference, body, static_cast<int32_t>(residuals.size()))) << reason;
        setVectorKernelLimit(GetParam());
        EXPECT_TRUE(got == out);
        EXPECT_EQ(wRe, reference.complexStages[0].wRe);

        // Cut inside the codes: the same failure on every path.
        Bytes cut(body.begin(), body.begin() + static_cast<long>(body.size() / 2));
        SampleDecoder partial = fresh(0);
        EXPECT_FALSE(decode(partial, cut, static_cast<int32_t>(residuals.size())));
        // Which reason appears depends on whether the cut falls in a unary run or in remainder
        // bits.
        EXPECT_TRUE(reason == "rice: truncated bitstream" || reason == "rice: truncated remainder") << reason;
    }
}

// Test parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'.
std::string kernelTestName(const testing::TestParamInfo<VectorKernel>& info) {
    std::string name = vectorKernelName(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// All four levels are listed; SetUp skips those this processor does not support.
INSTANTIATE_TEST_SUITE_P(Kernels, SampleCodecTest,
                         ::testing::Values(VectorKernel::kScalar, VectorKernel::kAvx2, VectorKernel::kAvx2Bmi2,
                                           VectorKernel::kAvx512),
                         kernelTestName);

}  // namespace
}  // namespace quorvan_net
