#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "stream/predictor_stages.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

struct Shape {
    int order;
    int64_t step;
};

std::vector<RealStage> cascade(const std::vector<Shape>& shapes) {
    std::vector<RealStage> stages;
    for (const Shape& s : shapes) stages.emplace_back(s.order, s.step);
    return stages;
}

std::vector<RealStage> profile1Cascade(int64_t stepScale = 1) {
    return cascade({{8, 16 * stepScale}, {8, 16 * stepScale}, {4, 32 * stepScale}, {2, 32 * stepScale}});
}

void setWindowEntry(RealStage& s, int i, int64_t v) {
    s.history[s.pos - s.order() + i] = v;
    s.signs[s.pos - s.order() + i] = sgn(v);
}

// The cascade forwards over the values, as the encoder runs it.
std::vector<int32_t> analyse(std::vector<RealStage> stages, const std::vector<int16_t>& values) {
    std::vector<int32_t> residuals;
    for (int16_t x : values) {
        int64_t v = x;
        for (auto& s : stages) v = s.analyse(v);
        EXPECT_TRUE(v >= INT32_MIN && v <= INT32_MAX);
        residuals.push_back(static_cast<int32_t>(v));
    }
    return residuals;
}

int16_t synthesiseOne(std::vector<RealStage>& stages, int32_t e) {
    int64_t v = e;
    for (auto s = stages.rbegin(); s != stages.rend(); ++s) v = s->synthesise(v);
    return static_cast<int16_t>(v);
}

struct Synthesis {
    std::vector<int16_t> samples;
    size_t byKernel = 0;
};

// The kernel as far as it goes, then the scalar steps, as the decoder runs them.
Synthesis synthesise(std::vector<RealStage>& stages, const std::vector<int32_t>& residuals) {
    for (auto& s : stages) s.prepareForPacket(static_cast<int64_t>(residuals.size()));
    Synthesis out;
    out.samples.resize(residuals.size());
    out.byKernel = runRealCascade(stages, residuals.data(), out.samples.data(), residuals.size());
    for (size_t j = out.byKernel; j < residuals.size(); ++j) out.samples[j] = synthesiseOne(stages, residuals[j]);
    return out;
}

// Coefficients near +-2^24 in the first stage (where the clamp binds now and then with the
// larger step, and the products are widest) and inputs near 2^26 in the later ones; the
// residuals are the encoder's for a random signal, so every input stays within 32 bits
// and the kernel runs the whole block.
TEST(RealCascadeKernel, WideStatesAndTheClampAgreeWithTheScalarSteps) {
    SKIP_WITHOUT_KERNELS();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> near(0, 3000), sample(-32768, 32767), sign(0, 1);
    std::uniform_int_distribution<int64_t> modest(-(1 << 13), 1 << 13), wide(-(1 << 26), 1 << 26);
    for (VectorKernel level : kernelsHere()) {
        KernelLimit guard(level);
        for (int64_t stepScale : {1, 256}) {
            for (int round = 0; round < 10; ++round) {
                SCOPED_TRACE(testing::Message() << vectorKernelName(level) << " step x" << stepScale << " round " << round);
                std::vector<RealStage> base = profile1Cascade(stepScale);
                for (size_t s = 0; s < base.size(); ++s) {
                    for (int i = 0; i < base[s].order(); ++i) {
                        base[s].w[i] = s == 0 ? (sign(rng) ? 1 : -1) * (kCoefficientLimit - near(rng)) : modest(rng);
                        setWindowEntry(base[s], i, s == 0 ? sample(rng) : wide(rng) / (1 + round));
                    }
                }
                std::vector<int16_t> values(3000);
                for (auto& v : values) v = static_cast<int16_t>(sample(rng));
                const std::vector<int32_t> residuals = analyse(base, values);

                std::vector<RealStage> kernel = base, scalar = base;
                const Synthesis k = synthesise(kernel, residuals);
                std::vector<int16_t> expected;
                for (int32_t e : residuals) expected.push_back(synthesiseOne(scalar, e));
                EXPECT_EQ(k.byKernel, values.size());
                ASSERT_TRUE(k.samples == values);
                ASSERT_TRUE(expected == values);
                ASSERT_TRUE(snapshot(kernel) == snapshot(scalar));
            }
        }
    }
}

// Far from the limit the block runs without the clamp. A sparse signal gives runs of zero
// residuals in every stage, which must leave the coefficients alone (no leak either, and
// at +-2^18 the leak is 4 a step).
TEST(RealCascadeKernel, ZeroResidualsAndNoClampAgreeWithTheScalarSteps) {
    SKIP_WITHOUT_KERNELS();
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> spike(-100, 100), sign(0, 1);
    for (VectorKernel level : kernelsHere()) {
        KernelLimit guard(level);
        SCOPED_TRACE(vectorKernelName(level));
        std::vector<RealStage> base = profile1Cascade();
        for (auto& s : base)
            for (int i = 0; i < s.order(); ++i) s.w[i] = (sign(rng) ? 1 : -1) * (1 << 18);
        std::vector<int16_t> values(6000, 0);
        for (size_t j = 0; j < values.size(); j += 60) values[j] = static_cast<int16_t>(spike(rng));
        const std::vector<int32_t> residuals = analyse(base, values);
        size_t zeros = 0;
        for (int32_t e : residuals) zeros += e == 0;
        ASSERT_GT(zeros, values.size() / 4);

        std::vector<RealStage> kernel = base, scalar = base;
        const Synthesis k = synthesise(kernel, residuals);
        for (auto& s : kernel) EXPECT_TRUE(s.noClampFlag());
        std::vector<int16_t> expected;
        for (int32_t e : residuals) expected.push_back(synthesiseOne(scalar, e));
        EXPECT_EQ(k.byKernel, values.size());
        EXPECT_TRUE(k.samples == values);
        EXPECT_TRUE(expected == values);
        EXPECT_TRUE(snapshot(kernel) == snapshot(scalar));
    }
}

// An input of any stage beyond 32 bits ends the block before that value; the scalar steps
// take over from the same state.
TEST(RealCascadeKernel, StopsBeforeAValueThatLeaves32Bits) {
    SKIP_WITHOUT_KERNELS();
    for (VectorKernel level : kernelsHere()) {
        KernelLimit guard(level);
        for (size_t wideStage = 0; wideStage < 4; ++wideStage) {
            SCOPED_TRACE(testing::Message() << vectorKernelName(level) << " stage " << wideStage);
            std::vector<RealStage> kernel = profile1Cascade();
            RealStage& s = kernel[wideStage];
            s.w[s.order() - 1] = 65536;  // predicts the previous input
            setWindowEntry(s, s.order() - 1, INT32_MAX - 10);
            std::vector<RealStage> scalar = kernel;
            const std::vector<int32_t> residuals = {5, 100, 1, -1};
            const Synthesis k = synthesise(kernel, residuals);
            EXPECT_EQ(k.byKernel, 1u);  // INT32_MAX - 5 fits; the next value does not
            std::vector<int16_t> expected;
            for (int32_t e : residuals) expected.push_back(synthesiseOne(scalar, e));
            EXPECT_TRUE(k.samples == expected);
            EXPECT_TRUE(snapshot(kernel) == snapshot(scalar));
        }
    }
}

TEST(RealCascadeKernel, DeclinesWhatItWasNotBuiltFor) {
    SKIP_WITHOUT_KERNELS();
    const int32_t e[2] = {1, 2};
    int16_t x[2];
    std::vector<RealStage> wideWindow = profile1Cascade();
    setWindowEntry(wideWindow[2], 1, int64_t{1} << 40);
    std::vector<RealStage> otherShape = cascade({{8, 16}, {8, 16}, {4, 32}});
    std::vector<RealStage> otherOrders = cascade({{8, 16}, {8, 16}, {2, 32}, {4, 32}});
    std::vector<RealStage> hugeStep = cascade({{8, 16}, {8, int64_t{1} << 21}, {4, 32}, {2, 32}});
    EXPECT_EQ(runRealCascade(wideWindow, e, x, 2), 0u);
    EXPECT_EQ(runRealCascade(otherShape, e, x, 2), 0u);
    EXPECT_EQ(runRealCascade(otherOrders, e, x, 2), 0u);
    EXPECT_EQ(runRealCascade(hugeStep, e, x, 2), 0u);
    std::vector<RealStage> plain = profile1Cascade();
    EXPECT_EQ(runRealCascade(plain, e, x, 0), 0u);
    {
        KernelLimit scalarOnly(VectorKernel::kScalar);
        EXPECT_EQ(runRealCascade(plain, e, x, 2), 0u);
    }
    EXPECT_EQ(runRealCascade(plain, e, x, 2), 2u);
    EXPECT_EQ(x[0], 1);  // fresh stages predict 0
}

}  // namespace
}  // namespace quorvan_net
