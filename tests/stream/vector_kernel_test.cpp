/*
 * Checks that the vector kernels decode and encode exactly as the scalar path does, on whole
 * encoded streams, on Rice bodies, with coefficients near the clamp and with histories near 32
 * bits. encodeStream cuts a signal into packets. decodeStream decodes them under a KernelLimit and
 * records the samples plus a snapshot of the decoder after each packet. The tests compare these
 * across every kernel from kernelsHere(). decoderWith and decodeRice run one Rice body from a
 * preset stage, so the same start can be decoded on two kernels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "stream/bit_writer.h"
#include "stream/sample_decoder.h"
#include "stream/stream_encoder.h"
#include "stream/stream_packet.h"
#include "stream/test_signal.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {
namespace {

// The stage state that must agree between the two paths.
struct StageSnapshot {
    // Coefficients and input windows; equality needs all four vectors to match element by element.
    std::vector<int64_t> wRe, wIm, windowI, windowQ;
    bool operator==(const StageSnapshot& o) const {
        return wRe == o.wRe && wIm == o.wIm && windowI == o.windowI && windowQ == o.windowQ;
    }
};

// Copies the coefficients and the windows the stage reports, so later steps on the stage leave the
// snapshot as it was.
StageSnapshot snapshot(const ComplexStage& s) { return {s.wRe, s.wIm, s.windowI(), s.windowQ()}; }

// A real-profile decoder defers to the snapshot of its realStages; a complex one records only its
// first complex stage, repacked into the same four fields.
CascadeSnapshot snapshot(const SampleDecoder& d) {
    if (!d.complex) return snapshot(d.realStages);
    const StageSnapshot s = snapshot(d.complexStages.at(0));
    return {s.wRe, s.wIm, s.windowI, s.windowQ};
}

// Packets of framesPerPacket frames (I/Q pairs, or values of the real profile).
std::vector<std::vector<uint8_t>> encodeStream(const std::vector<int16_t>& values, size_t framesPerPacket, int profile,
                                               int shift) {
    // Profile 1 carries one value per frame and every other profile an I/Q pair, so 300000 values
    // make 300000 frames or 150000.
    const size_t perFrame = profile == 1 ? 1 : 2;
    StreamEncoder enc(profile);
    std::vector<std::vector<uint8_t>> packets;
    // The last packet takes the remainder: 150000 frames in packets of 1001 give 149 full packets
    // and one of 851.
    for (size_t f = 0; f < values.size() / perFrame; f += framesPerPacket) {
        const size_t frames = std::min(framesPerPacket, values.size() / perFrame - f);
        PacketOptions o;
        o.sampleRate = 10000000;
        // Timestamps grow by 100 per frame, so each packet's timestamp follows its first frame's
        // position.
        o.timestamp = static_cast<int64_t>(f) * 100;
        o.shift = shift;
        std::vector<uint8_t> p;
        // One encoder serves every packet, so whatever it keeps carries from packet to packet as
        // in a continuous stream.
        enc.encode(values.data() + perFrame * f, perFrame * frames, o, p);
        packets.push_back(std::move(p));
    }
    return packets;
}

struct DecodeRun {
    // Every packet's samples, concatenated in packet order.
    std::vector<int16_t> samples;
    std::vector<CascadeSnapshot> states;  // after every packet
};

DecodeRun decodeStream(const std::vector<std::vector<uint8_t>>& packets, VectorKernel kernel) {
    KernelLimit guard(kernel);
    StreamState state;
    // One state for all packets, so prediction carries across packet boundaries as it does in a
    // stream.
    resetStreamState(state);
    DecodeRun run;
    std::vector<int16_t> out;
    for (const auto& p : packets) {
        PacketHeader h;
        std::string reason;
        // EXPECT rather than ASSERT: a failing packet is reported with its reason and the loop
        // goes on.
        EXPECT_TRUE(decodePacket(state, p.data(), p.size(), 1 << 20, out, h, reason)) << reason;
        run.samples.insert(run.samples.end(), out.begin(), out.end());
        // A snapshot per packet lets a mismatch be traced to the first packet where the states
        // part.
        run.states.push_back(snapshot(state.decoder));
    }
    return run;
}

TEST(VectorKernel, IsAvailableOnThisMachineUnlessSwitchedOff) {
    SKIP_WITHOUT_KERNELS();
    EXPECT_TRUE(vectorKernelAvailable());
    // With nothing switched off, the active kernel is the best the processor supports.
    EXPECT_EQ(activeVectorKernel(), supportedVectorKernel());
    setVectorKernelEnabled(false);
    EXPECT_EQ(activeVectorKernel(), VectorKernel::kScalar);
    EXPECT_FALSE(vectorKernelAvailable());
    ComplexStage stage(16, 16);
    const int32_t e[2] = {1, 2};
    int16_t x[2];
    // runBlock16 returns how many frames it handled: none while the kernel is switched off, and 1
    // of 1 once it is back on.
    EXPECT_EQ(runBlock16(stage, e, x, 1), 0u);
    setVectorKernelEnabled(true);
    EXPECT_EQ(runBlock16(stage, e, x, 1), 1u);
}

// Users name a family; "avx2" takes the fused Rice reading where the processor has BMI2.
// A name the processor lacks, or an unknown one, leaves the choice as it was.
TEST(VectorKernel, ChosenByName) {
    KernelLimit restore(VectorKernel::kAvx512);
    const VectorKernel best = supportedVectorKernel();
    const struct {
        const char* name;
        VectorKernel least, expected;
    } cases[] = {
        {"scalar", VectorKernel::kScalar, VectorKernel::kScalar},
        {"avx2", VectorKernel::kAvx2, std::min(best, VectorKernel::kAvx2Bmi2)},
        {"avx512", VectorKernel::kAvx512, VectorKernel::kAvx512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the scalar limit, so a refused name visibly leaves kScalar active.
        setVectorKernelLimit(VectorKernel::kScalar);
        if (c.least <= best) {
            EXPECT_EQ(chooseVectorKernel(c.name), KernelChoice::kChosen);
            EXPECT_EQ(activeVectorKernel(), c.expected);
            // Both AVX2 levels report the name "avx2" back.
            EXPECT_STREQ(vectorKernelChoiceName(activeVectorKernel()), c.name);
        } else {
            EXPECT_EQ(chooseVectorKernel(c.name), KernelChoice::kNotSupported);
            EXPECT_EQ(activeVectorKernel(), VectorKernel::kScalar);
        }
    }
    // With the limit at kAvx512 the best supported kernel is active, and each unknown name must
    // leave it there.
    setVectorKernelLimit(VectorKernel::kAvx512);
    // Names match exactly: other letter case, suffixes and other families are all unknown.
    for (const char* unknown : {"", "AVX2", "avx2+bmi2", "neon"}) {
        EXPECT_EQ(chooseVectorKernel(unknown), KernelChoice::kUnknownName) << unknown;
        EXPECT_EQ(activeVectorKernel(), best);
    }
}

TEST(VectorKernel, LongStreamsDecodeIdenticallyBothWays) {
    SKIP_WITHOUT_KERNELS();
    struct Case {
        const char* name;
        SignalSpec signal;
        size_t framesPerPacket;
        int profile, shift;
    };
    SignalSpec weak;
    weak.tones = {{0.01, 0.0005}, {-0.2, 0.0002}};
    weak.noiseAmplitude = 0.0001;
    SignalSpec loud;
    loud.tones = {{0.0421, 0.6}, {-0.3, 0.35}, {0.17, 0.05}};
    loud.noiseAmplitude = 0.02;  // saturates now and then
    SignalSpec noise;
    noise.tones = {};
    noise.noiseAmplitude = 0.3;
    // Packet sizes of 4096, 16384, 8192 and 1001 frames put boundaries at different places; 1001
    // divides neither frame count evenly.
    const Case cases[] = {
        {"weak", weak, 4096, 0, 0},
        {"near full scale", loud, 16384, 0, 0},
        {"noise in odd packets", noise, 1001, 0, 0},
        {"scaled profile", loud, 8192, 2, 3},
        {"real weak", weak, 4096, 1, 0},
        {"real near full scale", loud, 16384, 1, 0},
        {"real noise in odd packets", noise, 1001, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> signal =
            c.profile == 1 ? makeRealSignal(c.signal, 300000) : makeIqSignal(c.signal, 300000);
        const std::vector<int16_t> sent =
            c.profile == 2 ? quantizeForShift(signal.data(), signal.size(), c.shift) : signal;
        const auto packets = encodeStream(sent, c.framesPerPacket, c.profile, c.shift);
        const DecodeRun scalar = decodeStream(packets, VectorKernel::kScalar);
        // Only lossless profiles must give back the original signal; profile 2 is checked kernel
        // against scalar alone.
        if (c.profile != 2) {
            EXPECT_TRUE(scalar.samples == signal);
        }
        for (VectorKernel k : kernelsHere()) {
            SCOPED_TRACE(vectorKernelName(k));
            const DecodeRun kernel = decodeStream(packets, k);
            // ASSERT on sizes so the comparisons below never read past the shorter run.
            ASSERT_EQ(kernel.samples.size(), scalar.samples.size());
            EXPECT_TRUE(kernel.samples == scalar.samples);
            ASSERT_EQ(kernel.states.size(), scalar.states.size());
            // Streams the index of the first differing packet state and stops there.
            for (size_t i = 0; i < kernel.states.size(); ++i) ASSERT_TRUE(kernel.states[i] == scalar.states[i]) << i;
        }
    }
}

TEST(VectorKernel, EncodingIsIdenticalBothWays) {
    SKIP_WITHOUT_KERNELS();
    SignalSpec recipe;
    const std::vector<int16_t> iq = makeIqSignal(recipe, 100000);
    std::vector<std::vector<uint8_t>> withoutKernel;
    {
        // The scalar reference is encoded in its own scope, under a scalar limit.
        KernelLimit guard(VectorKernel::kScalar);
        withoutKernel = encodeStream(iq, 5000, 0, 0);
    }
    for (VectorKernel k : kernelsHere()) {
        KernelLimit guard(k);
        // Packets must be byte for byte the same whichever kernel encodes them.
        EXPECT_TRUE(encodeStream(iq, 5000, 0, 0) == withoutKernel) << vectorKernelName(k);
    }
}

// Builds a profile-0 decoder and overwrites its first complex stage with a copy of stage, so every
// call starts from the same preset.
SampleDecoder decoderWith(const ComplexStage& stage) {
    SampleDecoder d;
    std::string reason;
    EXPECT_TRUE(selectProfile(d, 0, reason));
    d.complexStages.at(0) = stage;
    return d;
}

// Decodes a Rice body of complex samples on the given kernel, leaving the limit as it was.
bool decodeRice(SampleDecoder& d, const std::vector<uint8_t>& body, size_t count, VectorKernel kernel,
                std::vector<int16_t>& out) {
    const VectorKernel before = activeVectorKernel();
    setVectorKernelLimit(kernel);
    std::string reason;
    // count is the number of values, two per complex frame.
    const bool ok = decodeSamples(d, body.data(), body.size(), static_cast<int32_t>(count), false, out, reason);
    setVectorKernelLimit(before);
    EXPECT_TRUE(ok) << reason;
    return ok;
}

// Real streams keep coefficients far from the clamp; preset ones near +-2^24 make the
// clamp and the widest products matter.
TEST(VectorKernel, CoefficientsNearTheLimitBothDirections) {
    SKIP_WITHOUT_KERNELS();
    for (VectorKernel kernelLevel : kernelsHere()) {
    KernelLimit guard(kernelLevel);
    SCOPED_TRACE(vectorKernelName(kernelLevel));
    // A fixed seed, re-created for each kernel, so every kernel sees the same coefficients,
    // histories and samples.
    std::mt19937 rng(7);
    // Each round divides the history samples by 1 + round, so round 0 uses full-scale history and
    // round 19 a twentieth of it.
    for (int64_t step : {16, 4096}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "step " << step << " round " << round);
            ComplexStage base(16, step);
            std::uniform_int_distribution<int> near(0, 3000), sample(-32768, 32767), sign(0, 1);
            for (int i = 0; i < 16; ++i) {
                // Every coefficient lies within 3000 of kCoefficientLimit in magnitude, with a
                // random sign.
                base.wRe[i] = (sign(rng) ? 1 : -1) * (kCoefficientLimit - near(rng));
                base.wIm[i] = (sign(rng) ? 1 : -1) * (kCoefficientLimit - near(rng));
                // Fills the 16 history entries just before pos and keeps the sign arrays in step
                // with them.
                base.historyI[base.pos - 16 + i] = sample(rng) / (1 + round);
                base.historyQ[base.pos - 16 + i] = sample(rng) / (1 + round);
                base.signsI[base.pos - 16 + i] = sgn(base.historyI[base.pos - 16 + i]);
                base.signsQ[base.pos - 16 + i] = sgn(base.historyQ[base.pos - 16 + i]);
            }
            const size_t frames = 3000;
            std::vector<int16_t> samples(2 * frames);
            for (auto& v : samples) v = static_cast<int16_t>(sample(rng));

            // Analysis: kernel against scalar steps.
            ComplexStage a = base, b = base;
            std::vector<int32_t> ek(2 * frames), es(2 * frames);
            a.prepareForPacket(frames);
            b.prepareForPacket(frames);
            // The kernel must take all 3000 frames here; a shorter count fails rather than falling
            // back.
            ASSERT_EQ(runBlock16(a, samples.data(), ek.data(), frames), frames);
            for (size_t f = 0; f < frames; ++f) {
                const IqPair e = b.analyse({samples[2 * f], samples[2 * f + 1]});
                es[2 * f] = static_cast<int32_t>(e.i);
                es[2 * f + 1] = static_cast<int32_t>(e.q);
            }
            ASSERT_TRUE(ek == es);
            ASSERT_TRUE(snapshot(a) == snapshot(b));

            // Rice synthesis of those residuals (the fused kernels where the processor has
            // them): the samples come back with the clamp at work in every frame.
            std::vector<uint8_t> body;
            // The scalar residuals are encoded, so decoding must give the original samples back
            // exactly.
            writeRiceBody(es.data(), es.size(), 28, body);
            // Two decoders from the same preset: one runs on kernelLevel, the other on the scalar
            // path.
            SampleDecoder fused = decoderWith(base), reference = decoderWith(base);
            std::vector<int16_t> xf, xr;
            ASSERT_TRUE(decodeRice(fused, body, es.size(), kernelLevel, xf));
            ASSERT_TRUE(decodeRice(reference, body, es.size(), VectorKernel::kScalar, xr));
            ASSERT_TRUE(xf == samples);
            ASSERT_TRUE(xr == samples);
            ASSERT_TRUE(snapshot(fused) == snapshot(reference));

            // Synthesis of small residuals: kernel against scalar steps, including any early stop.
            ComplexStage c = base, d = base;
            std::uniform_int_distribution<int> small(-3, 3);
            std::vector<int32_t> residuals(2 * frames);
            for (auto& r : residuals) r = small(rng);
            std::vector<int16_t> xk(2 * frames), xs(2 * frames);
            c.prepareForPacket(frames);
            d.prepareForPacket(frames);
            // runBlock16 may stop early; frames from done on are finished with scalar synthesise
            // on the same stage, and the result must match the all-scalar run on d.
            size_t done = runBlock16(c, residuals.data(), xk.data(), frames);
            for (size_t f = done; f < frames; ++f) {
                const IqPair x = c.synthesise({residuals[2 * f], residuals[2 * f + 1]});
                xk[2 * f] = static_cast<int16_t>(x.i);
                xk[2 * f + 1] = static_cast<int16_t>(x.q);
            }
            for (size_t f = 0; f < frames; ++f) {
                const IqPair x = d.synthesise({residuals[2 * f], residuals[2 * f + 1]});
                xs[2 * f] = static_cast<int16_t>(x.i);
                xs[2 * f + 1] = static_cast<int16_t>(x.q);
            }
            ASSERT_TRUE(xk == xs);
            ASSERT_TRUE(snapshot(c) == snapshot(d));
        }
    }
    }
}

// The fused kernels stop at a sample beyond 32 bits after reading its codes; the general
// reader must start again at those codes. k = 30 makes two codes outrun one refill, and the
// stopping frame's first code counts its ones past 2^32 (4 * 2^30 wraps to 0), so its length
// cannot be told from its value.
TEST(VectorKernel, FusedRiceStopsBeforeAFrameThatLeaves32Bits) {
    SKIP_WITHOUT_KERNELS();
    constexpr int k = 30;
    std::vector<int32_t> residuals = {5, 0, 100, 0};
    for (int i = 0; i < 80; ++i) residuals.push_back(i % 5 - 2);
    // The body starts with the byte k, followed by the codes.
    std::vector<uint8_t> body{k};
    {
        BitWriter bits(body);
        for (size_t i = 0; i < residuals.size(); ++i) {
            // Zigzag mapping of signed to unsigned: 5 becomes 10 and -2 becomes 3.
            const uint32_t u = (static_cast<uint32_t>(residuals[i]) << 1) ^ static_cast<uint32_t>(residuals[i] >> 31);
            // Every zigzagged residual here is below 2^30, so each quotient is 0; only the third
            // code, for residual 100, gets 4 extra ones.
            const uint64_t ones = (u >> k) + (i == 2 ? 4 : 0);
            bits.putOnes(ones);
            bits.put(0, 1);
            // The low k bits of u follow the stop bit.
            bits.put(u & ((1u << k) - 1), k);
        }
    }
    ComplexStage preset(16, 16);
    preset.wRe[15] = 65536;  // predicts the previous input
    preset.historyI[preset.pos - 1] = INT32_MAX - 10;
    preset.signsI[preset.pos - 1] = 1;
    SampleDecoder scalar = decoderWith(preset);
    std::vector<int16_t> expected;
    // The scalar decode is the reference for every kernel.
    ASSERT_TRUE(decodeRice(scalar, body, residuals.size(), VectorKernel::kScalar, expected));
    for (VectorKernel level : kernelsHere()) {
        SCOPED_TRACE(vectorKernelName(level));
        SampleDecoder fused = decoderWith(preset);
        std::vector<int16_t> got;
        ASSERT_TRUE(decodeRice(fused, body, residuals.size(), level, got));
        EXPECT_TRUE(got == expected);
        // The decoder state must match as well as the samples.
        EXPECT_TRUE(snapshot(fused) == snapshot(scalar));
    }
}

TEST(VectorKernel, DeclinesWindowsBeyond32Bits) {
    SKIP_WITHOUT_KERNELS();
    ComplexStage stage(16, 16);
    // One history value of 2^40 puts the window beyond 32 bits, so runBlock16 takes no frame.
    stage.historyI[stage.pos - 3] = int64_t{1} << 40;
    const int32_t e[2] = {1, 1};
    int16_t x[2];
    EXPECT_EQ(runBlock16(stage, e, x, 1), 0u);
    ComplexStage other(8, 16);
    // A stage built with 8 rather than 16 is declined too.
    EXPECT_EQ(runBlock16(other, e, x, 1), 0u);
}

TEST(VectorKernel, StopsBeforeAFrameThatLeaves32Bits) {
    SKIP_WITHOUT_KERNELS();
    for (VectorKernel level : kernelsHere()) {
    KernelLimit guard(level);
    ComplexStage kernel(16, 16);
    kernel.wRe[15] = 65536;  // predicts the previous input
    kernel.historyI[kernel.pos - 1] = INT32_MAX - 10;
    kernel.signsI[kernel.pos - 1] = 1;
    ComplexStage scalar = kernel;
    const int32_t e[6] = {5, 0, 100, 0, 1, 1};
    int16_t x[6];
    const size_t done = runBlock16(kernel, e, x, 3);
    EXPECT_EQ(done, 1u);  // INT32_MAX - 5 fits; the next frame does not
    // Frames from done on go through scalar synthesise on the same stage, as a caller finishes
    // after an early stop.
    for (size_t f = done; f < 3; ++f) kernel.synthesise({e[2 * f], e[2 * f + 1]});
    for (size_t f = 0; f < 3; ++f) scalar.synthesise({e[2 * f], e[2 * f + 1]});
    EXPECT_TRUE(snapshot(kernel) == snapshot(scalar)) << vectorKernelName(level);
    }
}

}  // namespace
}  // namespace quorvan_net
