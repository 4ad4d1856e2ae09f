/*
 * Unit tests for the predictor stages: the roundShift16 helper, the complex I/Q stage and the real
 * stage. Tests write history, sign and coefficient entries directly at pos - 1, the newest window
 * slot. They then call prepareForPacket and synthesise or analyse, and check outputs and
 * coefficient updates against hand-computed numbers. Further cases cover the leak, the clamp at
 * kCoefficientLimit, the no-clamp flag, buffer roll-over and the capacity floor.
 */
#include <gtest/gtest.h>

#include "stream/predictor_stages.h"

namespace quorvan_net {
namespace {

// 32768 is exactly half of 2^16 and rounds up to 1, while 32767 falls short and gives 0. 98304 is
// 1.5 units and gives 2, and 98303 gives 1. Negative inputs mirror the positive ones.
TEST(RoundShift16, RoundsHalvesAwayFromZero) {
    const struct {
        int64_t in, out;
    } cases[] = {
        {0, 0},      {32768, 1},  {32767, 0},     {-32768, -1},       {-32767, 0},
        {98304, 2},  {-98304, -2}, {65536, 1},    {-65536, -1},       {98303, 1},
        {-98303, -1}, {int64_t{1} << 40, int64_t{1} << 24}, {-(int64_t{1} << 40), -(int64_t{1} << 24)},
    };
    for (const auto& c : cases) EXPECT_EQ(roundShift16(c.in), c.out) << c.in;
}

// A fresh stage has zero coefficients, so its prediction is zero and the output equals the
// residual.
TEST(ComplexStage, FreshStagePredictsZero) {
    ComplexStage stage(16, 16);
    const IqPair x = stage.synthesise({3, -2});
    EXPECT_EQ(x.i, 3);
    EXPECT_EQ(x.q, -2);
}

// Hand-computed step: wRe[15] = 1.0 predicts the previous input.
TEST(ComplexStage, SynthesisAndUpdateByHand) {
    ComplexStage stage(4, 16);
    // The signs arrays are written alongside history because the update reads the stored signs (g,
    // h) rather than recomputing them.
    stage.historyI[stage.pos - 1] = 1000;
    stage.historyQ[stage.pos - 1] = -500;
    stage.signsI[stage.pos - 1] = 1;
    stage.signsQ[stage.pos - 1] = -1;
    stage.wRe[3] = 65536;
    // One sample in the packet, so the no-clamp decision is made for a single update.
    stage.prepareForPacket(1);

    const IqPair x = stage.synthesise({5, 7});
    EXPECT_EQ(x.i, 1005);  // 1000 + 5
    EXPECT_EQ(x.q, -493);  // -500 + 7
    // a = 16, b = 16, g = +1, h = -1 on the last tap; leak14(65536) = 4.
    EXPECT_EQ(stage.wRe[3], 65536 + 16 - 16 - 4);
    EXPECT_EQ(stage.wIm[3], 16 + 16);
    // Taps over zero history only leak.
    EXPECT_EQ(stage.wRe[0], 0);
    EXPECT_EQ(stage.windowI().back(), 1005);
    EXPECT_EQ(stage.windowQ().back(), -493);
}

// An encoder running analyse and a decoder running synthesise from identical fresh states must
// reconstruct every input exactly and end with identical coefficients.
TEST(ComplexStage, AnalysisInvertsSynthesis) {
    ComplexStage encoder(16, 16), decoder(16, 16);
    int64_t v = 1;
    for (int n = 0; n < 500; ++n) {
        // The LCG keeps v in 0..65535; subtracting 32768 maps it onto the signed 16-bit range.
        v = (v * 1103515245 + 12345) % 65536;
        const IqPair x{v - 32768, (v * 7) % 65536 - 32768};
        const IqPair e = encoder.analyse(x);
        const IqPair y = decoder.synthesise(e);
        ASSERT_EQ(y.i, x.i);
        ASSERT_EQ(y.q, x.q);
    }
    EXPECT_EQ(encoder.wRe, decoder.wRe);
    EXPECT_EQ(encoder.wIm, decoder.wIm);
}

// Each case fits a leak that moves a coefficient toward zero by its magnitude shifted down 14
// bits, truncated. So 16384 loses 1, 16383 loses nothing, and negative values mirror that.
TEST(ComplexStage, LeakWithZeroWindow) {
    const struct {
        int64_t before, after;
    } cases[] = {{16384, 16383}, {16383, 16383}, {-16384, -16383}, {0, 0}, {-16383, -16383}};
    for (const auto& c : cases) {
        ComplexStage stage(16, 16);
        stage.wRe[5] = c.before;
        stage.wIm[5] = c.before;
        // A nonzero residual is needed, because a zero residual skips the whole update, leak
        // included (see the next test).
        stage.synthesise({1, 0});
        EXPECT_EQ(stage.wRe[5], c.after) << c.before;
        EXPECT_EQ(stage.wIm[5], c.after) << c.before;
    }
}

// The prediction is 1.0 × 7, so the output is 7. With a zero residual wRe[15] is not even leaked,
// yet the reconstructed sample still enters the window.
TEST(ComplexStage, ZeroResidualKeepsCoefficientsButAppendsInput) {
    ComplexStage stage(16, 16);
    stage.wRe[15] = 65536;
    stage.historyI[stage.pos - 1] = 7;
    stage.signsI[stage.pos - 1] = 1;
    const IqPair x = stage.synthesise({0, 0});
    EXPECT_EQ(x.i, 7);
    EXPECT_EQ(stage.wRe[15], 65536);
    EXPECT_EQ(stage.windowI().back(), 7);
}

// With step 16 the leak near 2^24 (1023) outweighs any step, so a large step shows the clamp.
TEST(ComplexStage, ClampHoldsCoefficientsAtLimit) {
    ComplexStage stage(16, 2048);
    stage.wRe[15] = kCoefficientLimit - 3;
    stage.wIm[15] = -(kCoefficientLimit - 3);
    stage.historyI[stage.pos - 1] = 5;
    stage.signsI[stage.pos - 1] = 1;
    stage.prepareForPacket(1);
    // The coefficient is within 2 · 2048 of the limit for a one-sample packet, so the clamp may
    // bind.
    EXPECT_FALSE(stage.noClampFlag());
    stage.synthesise({1, -1});  // a = 2048, b = -2048, g = 1, h = 0; leak 1023
    // wRe moves by +2048 - 1023 from limit - 3, and wIm by -2048 + 1023 from -(limit - 3). Both
    // would pass the limit, so both are held at it.
    EXPECT_EQ(stage.wRe[15], kCoefficientLimit);
    EXPECT_EQ(stage.wIm[15], -kCoefficientLimit);
}

// The flag is set when the largest coefficient can grow by 2 · step per sample for the whole
// packet and stay within the limit. 320 fits exactly for 10 samples, while 11 samples need 352.
TEST(ComplexStage, NoClampFlagOnlyWhenTheClampCannotBind) {
    ComplexStage stage(16, 16);
    stage.wRe[2] = kCoefficientLimit - 320;
    stage.prepareForPacket(10);  // 2 * 16 * 10 = 320
    EXPECT_TRUE(stage.noClampFlag());
    stage.prepareForPacket(11);
    EXPECT_FALSE(stage.noClampFlag());
}

TEST(ComplexStage, RollOverKeepsTheWindow) {
    ComplexStage stage(16, 16);
    EXPECT_EQ(stage.capacity(), 128);
    EXPECT_EQ(stage.pos, 16);
    // 112 inputs fill slots 16 through 127. The last 16 values are then moved to the front and pos
    // returns to 16, so the window holds 97..112.
    for (int n = 1; n <= 112; ++n) stage.analyse({n, -n});
    EXPECT_EQ(stage.pos, 16);
    const auto window = stage.windowI();
    ASSERT_EQ(window.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(window[i], 97 + i);
}

// 16 taps give 128, while 2, 4 and 8 taps all give 64.
TEST(ComplexStage, CapacityHasAFloorOf64) {
    EXPECT_EQ(ComplexStage(4, 16).capacity(), 64);
    EXPECT_EQ(ComplexStage(16, 16).capacity(), 128);
    EXPECT_EQ(RealStage(2, 32).capacity(), 64);
    EXPECT_EQ(RealStage(8, 16).capacity(), 64);
}

// The real stage leaks by a 16-bit shift, so 65536 loses exactly 1.
TEST(RealStage, LeakAndUpdate) {
    RealStage stage(8, 16);
    stage.w[0] = 65536;
    stage.synthesise(1);
    EXPECT_EQ(stage.w[0], 65535);  // leak16 of 65536 is 1; zero window adds nothing

    RealStage s2(2, 32);
    s2.history[s2.pos - 1] = -9;
    s2.signs[s2.pos - 1] = -1;
    s2.w[1] = 65536;  // predicts the previous value
    const int64_t x = s2.synthesise(4);
    EXPECT_EQ(x, -9 + 4);
    // The update is 32 · sign(4) · sign(-9) = -32, plus the leak of 1.
    EXPECT_EQ(s2.w[1], 65536 + 32 * -1 - 1);
}

// Two taps with step 1024: limit - 1 gains 1024 · 1 · 1, minus the leak, and is held at
// kCoefficientLimit.
TEST(RealStage, ClampAtLimit) {
    RealStage stage(2, 1024);
    stage.w[1] = kCoefficientLimit - 1;
    stage.history[stage.pos - 1] = 3;
    stage.signs[stage.pos - 1] = 1;
    stage.synthesise(5);
    EXPECT_EQ(stage.w[1], kCoefficientLimit);
}

}  // namespace
}  // namespace quorvan_net
