// DC removal: the one-pole tracker the plug-in and the SoapySDR device apply before delivery.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stream/dc_tracker.h"

namespace {

using quorvan_net::DcTracker;

// A quarter turn a sample (M_PI is not standard C++ and MinGW lacks it).
constexpr double kQuarterTurn = 1.5707963267948966;

std::vector<float> constantIq(size_t frames, float i, float q) {
    std::vector<float> v(2 * frames);
    for (size_t k = 0; k < frames; ++k) {
        v[2 * k] = i;
        v[2 * k + 1] = q;
    }
    return v;
}

TEST(DcTracker, StepFollowsTheEffectiveRate) {
    struct Case {
        double narrowRate, rate, samplesPerMs;
    };
    const Case cases[] = {
        {0, 2000000, 2000},      // full band
        {48000, 2000000, 48},    // the narrow channel wins
        {0, 0, 2000},            // no rate known: 2000 samples
        {-1, -5, 2000},
    };
    for (const Case& c : cases) {
        const float expected = static_cast<float>(1.0 - std::exp(-1.0 / c.samplesPerMs));
        EXPECT_EQ(DcTracker::alphaFor(c.narrowRate, c.rate), expected) << c.narrowRate << " " << c.rate;
    }
}

TEST(DcTracker, ConstantOffsetDecaysWithOneMillisecondTimeConstant) {
    const double rate = 100000;  // 100 samples per millisecond
    const float alpha = DcTracker::alphaFor(0, rate);
    DcTracker dc;
    std::vector<float> v = constantIq(100, 0.5f, -0.25f);
    dc.apply(v.data(), v.data(), 100, alpha);  // in place
    // Each output uses the estimate updated by its own sample: after one time constant
    // what is left is e^-1 of the offset.
    EXPECT_NEAR(v[0], 0.5f * (1 - alpha), 1e-6);
    EXPECT_NEAR(v[2 * 99], 0.5 * std::exp(-1.0), 0.5 * 0.02);
    EXPECT_NEAR(v[2 * 99 + 1], -0.25 * std::exp(-1.0), 0.25 * 0.02);

    // The estimate carries over to the next call; ten more constants leave almost nothing.
    std::vector<float> more = constantIq(1000, 0.5f, -0.25f);
    std::vector<float> out(more.size());
    dc.apply(more.data(), out.data(), 1000, alpha);
    EXPECT_LT(std::fabs(out[2 * 999]), 1e-4f);
    EXPECT_LT(std::fabs(out[2 * 999 + 1]), 1e-4f);
    EXPECT_EQ(more[0], 0.5f) << "the input is left alone when the output is elsewhere";

    dc.reset();
    EXPECT_EQ(dc.i(), 0.0f);
    EXPECT_EQ(dc.q(), 0.0f);
}

TEST(DcTracker, SignalAroundTheOffsetPassesThrough) {
    const float alpha = DcTracker::alphaFor(0, 2000000);
    DcTracker dc;
    // A tone of a quarter of the rate on top of an offset: once settled, the tone is intact.
    const size_t frames = 40000;  // 20 time constants
    std::vector<float> v(2 * frames);
    for (size_t k = 0; k < frames; ++k) {
        v[2 * k] = 0.3f + 0.1f * static_cast<float>(std::cos(kQuarterTurn * double(k)));
        v[2 * k + 1] = -0.2f + 0.1f * static_cast<float>(std::sin(kQuarterTurn * double(k)));
    }
    dc.apply(v.data(), v.data(), frames, alpha);
    EXPECT_NEAR(dc.i(), 0.3f, 1e-3);
    EXPECT_NEAR(dc.q(), -0.2f, 1e-3);
    for (size_t k = frames - 4; k < frames; ++k) {
        EXPECT_NEAR(v[2 * k], 0.1 * std::cos(kQuarterTurn * double(k)), 2e-3);
        EXPECT_NEAR(v[2 * k + 1], 0.1 * std::sin(kQuarterTurn * double(k)), 2e-3);
    }
}

// The one-pole filter sample by sample in double: what apply must match however the
// samples are split into calls, in place or not.
std::vector<float> reference(const std::vector<float>& in, float alpha) {
    std::vector<float> out(in.size());
    double dcI = 0, dcQ = 0;
    for (size_t k = 0; k + 1 < in.size(); k += 2) {
        dcI += (in[k] - dcI) * alpha;
        dcQ += (in[k + 1] - dcQ) * alpha;
        out[k] = static_cast<float>(in[k] - dcI);
        out[k + 1] = static_cast<float>(in[k + 1] - dcQ);
    }
    return out;
}

TEST(DcTracker, MatchesTheFilterSampleBySampleWhateverTheCallSizes) {
    struct Case {
        const char* name;
        std::vector<size_t> calls;  // frames a call
        double rate;
        bool inPlace;
    };
    const Case cases[] = {
        {"single frames", {1, 1, 1, 1, 1, 1, 1}, 2000, false},
        {"blocks and their tails", {3, 4, 5, 7, 8, 1, 2}, 2000, true},
        {"host pieces", {8192, 8192, 8191, 1, 4099}, 10000000, false},
        {"narrow channel", {8192, 3, 8192}, 48000, true},
    };
    for (const Case& c : cases) {
        size_t frames = 0;
        for (size_t n : c.calls) frames += n;
        // An offset with a tone and a step in the middle: every sample differs.
        std::vector<float> in(2 * frames);
        for (size_t k = 0; k < frames; ++k) {
            const float offset = k < frames / 2 ? 0.4f : -0.3f;
            in[2 * k] = offset + 0.2f * static_cast<float>(std::cos(0.3 * double(k)));
            in[2 * k + 1] = -offset + 0.2f * static_cast<float>(std::sin(0.3 * double(k)));
        }
        const float alpha = DcTracker::alphaFor(0, c.rate);
        const std::vector<float> expected = reference(in, alpha);
        std::vector<float> out = c.inPlace ? in : std::vector<float>(in.size());
        DcTracker dc;
        size_t at = 0;
        for (size_t n : c.calls) {
            dc.apply((c.inPlace ? out.data() : in.data()) + 2 * at, out.data() + 2 * at, n, alpha);
            at += n;
        }
        for (size_t k = 0; k < out.size(); ++k)
            ASSERT_NEAR(out[k], expected[k], 1e-6) << c.name << ", float " << k;
    }
}

}  // namespace
