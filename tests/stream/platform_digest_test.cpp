// The same packets and samples on every platform and path: digests taken on x86-64 Linux,
// checked wherever the tests run (Windows' 32-bit long, ARM's scalar path, each kernel).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "stream/stream_encoder.h"
#include "stream/stream_packet.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

struct Digest {
    uint64_t value = 14695981039346656037ull;  // FNV-1a, 64 bits
    void add(uint8_t byte) { value = (value ^ byte) * 1099511628211ull; }
    void add(int16_t sample) {
        const auto bits = static_cast<uint16_t>(sample);
        add(static_cast<uint8_t>(bits & 0xff));
        add(static_cast<uint8_t>(bits >> 8));
    }
};

// Integer-only, so the input itself cannot differ between platforms' maths libraries:
// two sawtooth carriers, a slow swell to near full scale and xorshift noise.
std::vector<int16_t> integerSignal(size_t values) {
    std::vector<int16_t> out(values);
    uint32_t noise = 2463534242u;
    for (size_t n = 0; n < values; ++n) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const int32_t sawA = static_cast<int32_t>((n * 977) % 4096) - 2048;
        const int32_t sawB = static_cast<int32_t>((n * 131) % 1024) - 512;
        const int32_t swell = static_cast<int32_t>(n % 65536) / 3;  // up to 21845
        const int32_t jitter = static_cast<int32_t>(noise % 257) - 128;
        int32_t v = sawA * (1 + swell / 2048) + sawB * 3 + jitter;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        out[n] = static_cast<int16_t>(v);
    }
    return out;
}

struct StreamDigests {
    uint64_t packets, samples;
};

StreamDigests encodeAndDecode(int profile, int shift, size_t valuesPerPacket, VectorKernel kernel) {
    KernelLimit guard(kernel);
    const std::vector<int16_t> signal = integerSignal(200000);
    StreamEncoder encoder(profile);
    StreamState state;
    resetStreamState(state);
    Digest packets, samples;
    std::vector<int16_t> out;
    for (size_t at = 0; at < signal.size(); at += valuesPerPacket) {
        const size_t count = std::min(valuesPerPacket, signal.size() - at);
        PacketOptions options;
        options.sampleRate = 2000000;
        options.timestamp = static_cast<int64_t>(at) * 500;
        options.shift = shift;
        std::vector<uint8_t> packet;
        encoder.encode(signal.data() + at, count, options, packet);
        for (uint8_t byte : packet) packets.add(byte);
        PacketHeader header;
        std::string reason;
        EXPECT_TRUE(decodePacket(state, packet.data(), packet.size(), 1 << 20, out, header, reason)) << reason;
        for (int16_t sample : out) samples.add(sample);
    }
    return {packets.value, samples.value};
}

TEST(PlatformDigest, EveryProfileGivesTheSameBytesAndSamplesOnEveryPath) {
    const struct {
        const char* name;
        int profile, shift;
        size_t valuesPerPacket;
        StreamDigests expected;
    } cases[] = {
        // Lossless profiles give back the signal itself, hence one sample digest.
        {"complex", 0, 0, 8192, {0xe958c85c3b70eb03ull, 0xd32c7ad9ca3196c5ull}},
        {"real", 1, 0, 4097, {0x46ca21f7f435ceb5ull, 0xd32c7ad9ca3196c5ull}},
        {"scaled", 2, 3, 16384, {0x4c2e88507e8cfda9ull, 0xbb8d2227e392a0ddull}},
    };
    std::vector<VectorKernel> paths{VectorKernel::kScalar};
    for (VectorKernel k : kernelsHere()) paths.push_back(k);
    for (const auto& c : cases) {
        for (VectorKernel path : paths) {
            SCOPED_TRACE(std::string(c.name) + " on " + vectorKernelName(path));
            const StreamDigests got = encodeAndDecode(c.profile, c.shift, c.valuesPerPacket, path);
            EXPECT_EQ(got.packets, c.expected.packets) << std::hex << got.packets;
            EXPECT_EQ(got.samples, c.expected.samples) << std::hex << got.samples;
        }
    }
}

// Where no instruction-set kernel is built or supported (ARM, old x86), decoding takes the
// scalar path without being told to.
TEST(PlatformDigest, ScalarPathChosenWithoutVectorKernels) {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
    if (supportedVectorKernel() != VectorKernel::kScalar) GTEST_SKIP() << "this processor has a vector kernel";
#endif
    EXPECT_EQ(supportedVectorKernel(), VectorKernel::kScalar);
    EXPECT_EQ(activeVectorKernel(), VectorKernel::kScalar);
    EXPECT_FALSE(vectorKernelAvailable());
    EXPECT_EQ(chooseVectorKernel("avx2"), KernelChoice::kNotSupported);
    ComplexStage stage(16, 16);
    const int32_t residuals[2] = {1, 2};
    int16_t samples[2];
    EXPECT_EQ(runBlock16(stage, residuals, samples, 1), 0u);
}

}  // namespace
}  // namespace quorvan_net
