/*
 * Decodes sample packets by rebuilding values from residuals through a predictor cascade chosen by
 * the profile: one complex stage for profiles 0 and 2, four real stages for profile 1. Rice bodies
 * are read into the residual buffer and synthesised; escape and silent bodies give the values
 * directly and are run forward through analyseValues so the predictors stay in step with the
 * encoder. Complex packets try the block kernels first, and the scalar code finishes whatever
 * frames they leave. Decoding fails until selectProfile sets a known profile, and prepareStages
 * runs before each packet's frames.
 */
#include "sample_decoder.h"

#include <algorithm>

#include "bit_reader.h"
#include "vector_kernel.h"

namespace quorvan_net {

namespace {

constexpr int kComplexOrder = 16;
constexpr int64_t kComplexStep = 16;

struct RealStageShape {
    int order;
    int64_t step;
};
// Analysis runs these front to back, each stage predicting the previous stage's residual;
// synthesis runs them in reverse.
constexpr RealStageShape kRealCascade[] = {{8, 16}, {8, 16}, {4, 32}, {2, 32}};

inline int64_t frameCount(const SampleDecoder& d, int64_t sampleCount) { return d.complex ? sampleCount / 2 : sampleCount; }

void prepareStages(SampleDecoder& d, int64_t frames) {
    for (auto& s : d.complexStages) s.prepareForPacket(frames);
    for (auto& s : d.realStages) s.prepareForPacket(frames);
}

inline bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Tells whether the window the next prediction reads holds only 16-bit values.
bool windowHolds16Bit(const ComplexStage& s) {
    for (int i = s.pos - s.order(); i < s.pos; ++i) {
        if (s.historyI[i] < INT16_MIN || s.historyI[i] > INT16_MAX) return false;
        if (s.historyQ[i] < INT16_MIN || s.historyQ[i] > INT16_MAX) return false;
    }
    return true;
}

// Rice residuals into `out`, starting `startBit` bits into the codes. Each code takes at
// least k + 1 bits, so the buffer never needs more entries than the body can hold.
bool readRiceResiduals(std::vector<int32_t>& buffer, const uint8_t* bits, size_t length, int k, size_t startBit,
                       int32_t count, std::string& reason) {
    // Every code takes at least k + 1 bits, so 10 bytes read from bit 4 with k = 3 hold at most 19
    // codes, and the buffer grows to at most 20 entries.
    const uint64_t possible = (static_cast<uint64_t>(length) * 8 - startBit) / static_cast<uint64_t>(k + 1);
    const size_t room = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), possible + 1));
    if (buffer.size() < room) buffer.resize(room);
    int32_t* out = buffer.data();

    BitReader reader(bits + startBit / 8, bits + length);
    // Drops the bits of the first byte that lie before startBit.
    if (startBit % 8 != 0) {
        reader.refill();
        reader.consume(static_cast<int>(startBit % 8));
    }
    const uint64_t remainderMask = BitReader::lowMask(k);
    for (int32_t i = 0; i < count; ++i) {
        if (reader.available() < 48) reader.refill();
        // The trailing one-bits are the unary quotient, read least significant bit first.
        const uint64_t acc = reader.peek();
        // Bits above `available` are zero, so a zero-bit is always found within available + 1.
        int ones = countTrailingZeros(~acc);
        // Fast path: quotient, terminating zero and k remainder bits are all buffered.
        if (ones + 1 + k <= reader.available()) {
            const uint64_t u = (static_cast<uint64_t>(ones) << k) | ((acc >> (ones + 1)) & remainderMask);
            reader.consume(ones + 1 + k);
            const uint32_t u32 = static_cast<uint32_t>(u);
            // Zigzag decoding: 4 gives 2 and 5 gives -3, since a set low bit turns the mask into
            // all ones.
            out[i] = static_cast<int32_t>((u32 >> 1) ^ (~(u32 & 1) + 1));
            continue;
        }
        // Long run of one-bits, or the end of the body is near.
        uint64_t q = 0;
        // Counts one-bits across refills until a zero appears; an empty reader means the body
        // ended inside the quotient.
        for (;;) {
            ones = countTrailingZeros(~reader.peek());
            if (ones < reader.available()) break;
            q += static_cast<uint64_t>(reader.available());
            reader.consume(reader.available());
            reader.refill();
            if (reader.available() == 0) {
                reason = "rice: truncated bitstream";
                return false;
            }
        }
        q += static_cast<uint64_t>(ones);
        reader.consume(ones + 1);
        if (reader.available() < k) reader.refill();
        if (reader.available() < k) {
            reason = "rice: truncated remainder";
            return false;
        }
        const uint64_t r = reader.peek() & remainderMask;
        reader.consume(k);
        // The value is cut to 32 bits before zigzag decoding.
        const uint32_t u32 = static_cast<uint32_t>((q << k) + r);
        out[i] = static_cast<int32_t>((u32 >> 1) ^ (~(u32 & 1) + 1));
    }
    return true;
}

// Rebuilds `count` values from d.residuals into x.
void synthesise(SampleDecoder& d, int32_t count, int16_t* x) {
    const int32_t* e = d.residuals.data();
    if (d.complex) {
        ComplexStage& stage = d.complexStages.front();
        const size_t frames = static_cast<size_t>(count) / 2;
        // The kernel rebuilds leading frames and returns how many; the scalar loop continues from
        // there.
        for (size_t f = runBlock16(stage, e, x, frames); f < frames; ++f) {
            const IqPair v = stage.synthesise({e[2 * f], e[2 * f + 1]});
            x[2 * f] = static_cast<int16_t>(v.i);
            x[2 * f + 1] = static_cast<int16_t>(v.q);
        }
        return;
    }
    for (int32_t j = static_cast<int32_t>(runRealCascade(d.realStages, e, x, static_cast<size_t>(count))); j < count;
         ++j) {
        int64_t v = e[j];
        // The result is narrowed to 16 bits by truncation.
        for (auto s = d.realStages.rbegin(); s != d.realStages.rend(); ++s) v = s->synthesise(v);
        x[j] = static_cast<int16_t>(v);
    }
}

}  // namespace

bool isKnownProfile(int profile) { return profile >= 0 && profile <= 2; }
bool isComplexProfile(int profile) { return profile == 0 || profile == 2; }
bool isScaledProfile(int profile) { return profile == 2; }

// An unknown id returns before d is touched; otherwise the stages are rebuilt with zero
// coefficients and history.
bool selectProfile(SampleDecoder& d, int profile, std::string& reason) {
    if (!isKnownProfile(profile)) {
        reason = "unknown profile id";
        return false;
    }
    d.profile = profile;
    d.complex = isComplexProfile(profile);
    d.scaled = isScaledProfile(profile);
    d.complexStages.clear();
    d.realStages.clear();
    if (d.complex) {
        d.complexStages.emplace_back(kComplexOrder, kComplexStep);
    } else {
        for (const auto& shape : kRealCascade) d.realStages.emplace_back(shape.order, shape.step);
    }
    return true;
}

bool analyseValues(SampleDecoder& d, const int16_t* values, size_t count, int32_t* residuals) {
    bool fits = true;
    if (d.complex) {
        ComplexStage& stage = d.complexStages.front();
        const size_t frames = count / 2;
        auto scalarFrames = [&](size_t from, size_t to) {
            for (size_t f = from; f < to; ++f) {
                const IqPair e = stage.analyse({values[2 * f], values[2 * f + 1]});
                fits = fits && fitsInt32(e.i) && fitsInt32(e.q);
                residuals[2 * f] = static_cast<int32_t>(e.i);
                residuals[2 * f + 1] = static_cast<int32_t>(e.q);
            }
        };
        // The kernel stores residuals as 32-bit values, which always fit once the window
        // holds 16-bit inputs only; a wider window left by decoding is stepped out first.
        size_t f = 0;
        if (!windowHolds16Bit(stage)) {
            f = std::min<size_t>(frames, stage.order());
            scalarFrames(0, f);
        }
        // The kernel continues from frame f and returns the count it handled; the rest goes
        // through the scalar loop.
        f += runBlock16(stage, values + 2 * f, residuals + 2 * f, frames - f);
        scalarFrames(f, frames);
        return fits;
    }
    // Each stage analyses the residual of the stage before it, and only the last residual is
    // checked and stored.
    for (size_t j = 0; j < count; ++j) {
        int64_t v = values[j];
        for (auto& s : d.realStages) v = s.analyse(v);
        fits = fits && fitsInt32(v);
        residuals[j] = static_cast<int32_t>(v);
    }
    return fits;
}

bool decodeSamples(SampleDecoder& d, const uint8_t* body, size_t length, int32_t sampleCount, bool escape,
                   std::vector<int16_t>& out, std::string& reason) {
    if (!isKnownProfile(d.profile)) {
        reason = "unknown profile id";
        return false;
    }
    // Complex samples come in I/Q pairs, so an odd count is rejected.
    if (sampleCount <= 0 || (d.complex && (sampleCount & 1) != 0)) {
        reason = "bad sample count for this profile";
        return false;
    }
    const int64_t frames = frameCount(d, sampleCount);
    const size_t count = static_cast<size_t>(sampleCount);

    if (escape) {
        // Escape bodies are two little-endian bytes per sample; 480 samples need 960 bytes.
        if (length / 2 < count) {
            reason = "escape body truncated";
            return false;
        }
        out.resize(count);
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(body[2 * i] | (body[2 * i + 1] << 8)));
        prepareStages(d, frames);
        if (d.residuals.size() < count) d.residuals.resize(count);
        // The values are analysed so the predictors advance exactly as the encoder's did; the
        // residuals are discarded.
        analyseValues(d, out.data(), count, d.residuals.data());
        return true;
    }

    if (length == 0) {
        reason = "rice: empty bitstream";
        return false;
    }
    // The first byte is the Rice parameter; values up to 30 are accepted, the encoder's own upper
    // bound.
    const int k = body[0];
    if (k >= 31) {
        reason = "rice: invalid k";
        return false;
    }
    const uint8_t* bits = body + 1;
    const size_t bitsLength = length - 1;

    // A complex packet whose codes can all be present goes through the fused kernel first;
    // whatever it leaves (a long code, the last bytes, a wide sample) is read and rebuilt below.
    size_t framesDone = 0, startBit = 0;
    // Only when the body is long enough for count minimal codes: 960 samples at k = 4 need 4800
    // bits, 600 bytes after the parameter byte.
    const bool fits = static_cast<uint64_t>(count) * static_cast<uint64_t>(k + 1) <= static_cast<uint64_t>(bitsLength) * 8;
    if (d.complex && fits) {
        out.resize(count);
        prepareStages(d, frames);
        framesDone = runRiceBlock16(d.complexStages.front(), bits, bitsLength, k, out.data(),
                                    static_cast<size_t>(frames), startBit);
        // When the kernel handles no frame, the whole packet is decoded by the scalar path below.
        if (framesDone > 0) {
            // Samples left by the kernel, read from startBit on: 960 samples with 470 frames done
            // leave 20.
            const int32_t rest = static_cast<int32_t>(count - 2 * framesDone);
            if (!readRiceResiduals(d.residuals, bits, bitsLength, k, startBit, rest, reason)) return false;
            synthesise(d, rest, out.data() + 2 * framesDone);
            return true;
        }
    }
    if (!readRiceResiduals(d.residuals, bits, bitsLength, k, 0, sampleCount, reason)) return false;
    out.resize(count);
    prepareStages(d, frames);
    synthesise(d, sampleCount, out.data());
    return true;
}

void advanceSilent(SampleDecoder& d, int32_t sampleCount, std::vector<int16_t>& out) {
    // A negative count yields an empty output; an unknown profile yields zeros without advancing
    // any stage.
    const size_t count = sampleCount > 0 ? static_cast<size_t>(sampleCount) : 0;
    out.assign(count, 0);
    if (!isKnownProfile(d.profile)) return;
    prepareStages(d, frameCount(d, sampleCount));
    if (d.residuals.size() < count) d.residuals.resize(count);
    analyseValues(d, out.data(), count, d.residuals.data());
}

void applyShift(std::vector<int16_t>& values, int shift) {
    if (shift <= 0) return;
    for (auto& v : values) {
        const int32_t scaled = static_cast<int32_t>(v) * (int32_t{1} << shift);
        // Saturates: 20000 with shift 1 is 40000 and becomes 32767.
        v = static_cast<int16_t>(std::min(std::max(scaled, -32768), 32767));
    }
}

}  // namespace quorvan_net
