// The sample formats the tool writes: each value checked against its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sample_format.h"

namespace {

using sample_format::Format;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One input float with the cs16 and cu8 values it must convert to.
struct Case {
    float x;
    int16_t cs16;
    uint8_t cu8;
};

// 0.5 * 32767 = 16383.5 and 127.5 - 127.5 * 0.5 = 63.75; ties go away from zero. A value
// too tiny to move 127.5 in double precision is a zero (128) in cu8, whatever its sign.
const Case kCases[] = {
    {0.0f, 0, 128},
    {-0.0f, 0, 128},
    {1.0f, 32767, 255},
    {-1.0f, -32767, 0},
    {1.5f, 32767, 255},
    {-1.5f, -32768, 0},
    {-1.0000001f, -32767, 0},
    {-32768.0f / 32767.0f, -32768, 0},
    {kInf, 32767, 255},
    {-kInf, -32768, 0},
    {kNaN, 0, 128},
    {1e-30f, 0, 128},
    {-1e-30f, 0, 128},
    {0.5f, 16384, 191},
    {-0.5f, -16384, 64},
    {1.0f / 32767.0f, 1, 128},
    {0.49f / 32767.0f, 0, 128},
    {1.0f / 255.0f, 128, 128},
    {3.0f / 255.0f, 385, 129},
    {-1.0f / 255.0f, -128, 127},
    {32767.0f / 32768.0f, 32766, 255},
};

template <typename T>
std::vector<T> valuesOf(const std::vector<uint8_t>& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t bits = 0;
        for (size_t b = 0; b < sizeof(T); ++b) bits |= uint64_t(bytes[i * sizeof(T) + b]) << (8 * b);
        std::memcpy(&v[i], &bits, sizeof(T));
    }
    return v;
}

std::vector<uint8_t> converted(Format format, const std::vector<float>& values) {
    // The buffer is pre-filled with 0xEE, so any byte convert fails to write stands out.
    std::vector<uint8_t> out(values.size() * sample_format::valueBytes(format), 0xEE);
    sample_format::convert(format, values.data(), values.size(), out.data());
    return out;
}

TEST(SampleFormat, EdgeValuesInEveryFormat) {
    std::vector<float> in;
    for (const Case& c : kCases) in.push_back(c.x);
    const std::vector<int16_t> cs16 = valuesOf<int16_t>(converted(Format::kCs16, in));
    const std::vector<uint8_t> cu8 = converted(Format::kCu8, in);
    const std::vector<uint8_t> cf32Bytes = converted(Format::kCf32, in);
    const std::vector<float> cf32 = valuesOf<float>(cf32Bytes);
    ASSERT_EQ(cs16.size(), in.size());
    ASSERT_EQ(cu8.size(), in.size());
    ASSERT_EQ(cf32.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "x = " << in[i]);
        EXPECT_EQ(cs16[i], kCases[i].cs16);
        EXPECT_EQ(cu8[i], kCases[i].cu8);
        EXPECT_EQ(std::memcmp(&cf32[i], &in[i], sizeof(float)), 0);
    }
}

// Every value a decoded int16 sample can have, against the definition in double.
TEST(SampleFormat, EveryDecodedSampleValueRoundsAsDefined) {
    std::vector<float> in;
    // 65536 inputs, v / 32768 for v from -32768 to 32767. Since cs16 scales by 32767, -1.0 maps to
    // -32767 and never to -32768.
    for (int v = -32768; v <= 32767; ++v) in.push_back(float(v) / 32768.0f);
    const std::vector<int16_t> cs16 = valuesOf<int16_t>(converted(Format::kCs16, in));
    const std::vector<uint8_t> cu8 = converted(Format::kCu8, in);
    for (size_t i = 0; i < in.size(); ++i) {
        const double x = in[i];
        // std::round rounds ties away from zero. For x = 0.5, s = round(16383.5) = 16384 and u =
        // round(191.25) = 191.
        const double s = std::round(x * 32767.0);
        const double u = std::round(127.5 + 127.5 * x);
        ASSERT_EQ(cs16[i], int16_t(std::fmax(-32768.0, std::fmin(32767.0, s)))) << x;
        ASSERT_EQ(cu8[i], uint8_t(std::fmax(0.0, std::fmin(255.0, u)))) << x;
    }
}

// Lengths that are no multiple of a vector's width, at offsets that are no multiple of its
// alignment: the tail and the head come out like the middle.
TEST(SampleFormat, AnyLengthAndAlignment) {
    // Multiplying the sine by 1.2 pushes some values past ±1, so the clamping is exercised too.
    // Offset 3 with count 298 reaches exactly the last of the 301 values.
    std::vector<float> in(301);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(float(i) * 0.37f) * 1.2f;
    for (Format f : {Format::kCf32, Format::kCs16, Format::kCu8}) {
        SCOPED_TRACE(sample_format::name(f));
        const std::vector<uint8_t> whole = converted(f, in);
        const size_t width = sample_format::valueBytes(f);
        for (size_t from : {size_t(0), size_t(1), size_t(3)}) {
            for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(17), size_t(298)}) {
                // One spare byte beyond count * width stays 0xEE unless convert writes past the
                // end.
                std::vector<uint8_t> part(count * width + 1, 0xEE);
                sample_format::convert(f, in.data() + from, count, part.data());
                EXPECT_EQ(0, std::memcmp(part.data(), whole.data() + from * width, count * width)) << from << " " << count;
                EXPECT_EQ(part.back(), 0xEE) << "wrote past the end";
            }
        }
    }
}

TEST(SampleFormat, NamesSizesAndSigmfTypes) {
    const struct {
        const char* name;
        Format format;
        size_t frameBytes;
        const char* sigmf;
    } table[] = {{"cf32", Format::kCf32, 8, "cf32_le"}, {"cs16", Format::kCs16, 4, "ci16_le"}, {"cu8", Format::kCu8, 2, "cu8"}};
    for (const auto& t : table) {
        // f starts at a format other than the expected one, so a passing check proves parse wrote
        // it.
        Format f = Format::kCu8 == t.format ? Format::kCf32 : Format::kCu8;
        ASSERT_TRUE(sample_format::parse(t.name, f)) << t.name;
        EXPECT_EQ(f, t.format);
        EXPECT_STREQ(sample_format::name(f), t.name);
        EXPECT_EQ(sample_format::frameBytes(f), t.frameBytes);
        EXPECT_STREQ(sample_format::sigmfDatatype(f), t.sigmf);
    }
    EXPECT_EQ(sample_format::choices(), "cf32|cs16|cu8");
    // Parsing is exact and case-sensitive, so a trailing space or upper case fails; on failure f
    // keeps its earlier value.
    for (const char* bad : {"", "CU8", "cf64", "u8", "cs16 "}) {
        Format f = Format::kCs16;
        EXPECT_FALSE(sample_format::parse(bad, f)) << bad;
        EXPECT_EQ(f, Format::kCs16);
    }
}

}  // namespace
