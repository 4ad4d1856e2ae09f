// The 16-tap complex stage in AVX-512: one register holds all 16 taps of a part.
// Built with -mavx512f -mbmi2 and only called after the run-time processor check.
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "kernel_view.h"

namespace quorvan_net {
namespace detail {

namespace {

struct Lanes {
    __m512i wRe, wIm, xI, xQ;  // 32-bit lanes, tap i in lane i; lane 15 is the newest input
};

inline __m512i loadAs32(const int64_t* v) {
    alignas(64) int32_t tmp[16];
    for (int i = 0; i < 16; ++i) tmp[i] = static_cast<int32_t>(v[i]);
    return _mm512_load_si512(tmp);
}

inline void storeAs64(__m512i v, int64_t* out, int64_t* signs) {
    alignas(64) int32_t tmp[16];
    _mm512_store_si512(tmp, v);
    for (int i = 0; i < 16; ++i) {
        out[i] = tmp[i];
        if (signs) signs[i] = (tmp[i] > 0) - (tmp[i] < 0);
    }
}

inline Lanes load(const Block16View& s) {
    const int base = s.pos - 16;
    return {loadAs32(s.wRe), loadAs32(s.wIm), loadAs32(s.historyI + base), loadAs32(s.historyQ + base)};
}

inline void store(const Lanes& k, Block16View& s) {
    storeAs64(k.wRe, s.wRe, nullptr);
    storeAs64(k.wIm, s.wIm, nullptr);
    storeAs64(k.xI, s.historyI, s.signsI);
    storeAs64(k.xQ, s.historyQ, s.signsQ);
    s.pos = 16;
}

// {PI, PQ}: the complex dot product in 64-bit lanes (below 2^60, no overflow).
inline void predict(__m512i wRe, __m512i wIm, __m512i xI, __m512i xQ, int64_t& pi, int64_t& pq) {
    const __m512i wReOdd = _mm512_srli_epi64(wRe, 32), wImOdd = _mm512_srli_epi64(wIm, 32);
    const __m512i xIOdd = _mm512_srli_epi64(xI, 32), xQOdd = _mm512_srli_epi64(xQ, 32);
    const __m512i accI = _mm512_sub_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(wRe, xI), _mm512_mul_epi32(wReOdd, xIOdd)),
        _mm512_add_epi64(_mm512_mul_epi32(wIm, xQ), _mm512_mul_epi32(wImOdd, xQOdd)));
    const __m512i accQ = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(wRe, xQ), _mm512_mul_epi32(wReOdd, xQOdd)),
        _mm512_add_epi64(_mm512_mul_epi32(wIm, xI), _mm512_mul_epi32(wImOdd, xIOdd)));
    // Interleave so that one horizontal sum serves both parts.
    const __m512i t = _mm512_add_epi64(_mm512_unpacklo_epi64(accI, accQ), _mm512_unpackhi_epi64(accI, accQ));
    const __m256i u = _mm256_add_epi64(_mm512_castsi512_si256(t), _mm512_extracti64x4_epi64(t, 1));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1));
    pi = _mm_cvtsi128_si64(s);
    pq = _mm_extract_epi64(s, 1);
}

inline int64_t roundShift16Near(int64_t p) { return (p + 32768 + (p >> 63)) >> 16; }


// c / 16384 truncated towards zero.
inline __m512i leak14(__m512i c) {
    const __m512i bias = _mm512_srli_epi32(_mm512_srai_epi32(c, 31), 18);
    return _mm512_srai_epi32(_mm512_add_epi32(c, bias), 14);
}

inline int32_t sign32(int64_t v) { return (v > 0) - (v < 0); }

// Coefficient steps by table lookup. Each window entry's pair of signs (g, h) becomes an
// index 3 (g + 1) + (h + 1), kept in a register that shifts with the window; for the
// frame's residual signs (sa, sb) a table holds dRe = step (sa g + sb h) and
// dIm = step (sb g - sa h) for all nine indices, so a step is two permutes.
struct StepTables {
    alignas(64) int32_t re[9][16];
    alignas(64) int32_t im[9][16];

    explicit StepTables(int32_t step) {
        for (int sa = -1; sa <= 1; ++sa)
            for (int sb = -1; sb <= 1; ++sb) {
                const int combo = 3 * (sa + 1) + (sb + 1);
                for (int i = 0; i < 16; ++i) re[combo][i] = im[combo][i] = 0;
                for (int g = -1; g <= 1; ++g)
                    for (int h = -1; h <= 1; ++h) {
                        const int index = 3 * (g + 1) + (h + 1);
                        re[combo][index] = step * (sa * g + sb * h);
                        im[combo][index] = step * (sb * g - sa * h);
                    }
            }
    }
};

inline int32_t signIndex(int64_t i, int64_t q) { return 3 * (sign32(i) + 1) + (sign32(q) + 1); }

inline __m512i signIndices(const int64_t* i, const int64_t* q) {
    alignas(64) int32_t tmp[16];
    for (int n = 0; n < 16; ++n) tmp[n] = signIndex(i[n], q[n]);
    return _mm512_load_si512(tmp);
}

constexpr int kNoStep = 4;  // both residual signs zero

template <bool kClamp>
inline void update(Lanes& k, __m512i signs, const StepTables& tables, int combo) {
    const __m512i dRe = _mm512_permutexvar_epi32(signs, _mm512_load_si512(tables.re[combo]));
    const __m512i dIm = _mm512_permutexvar_epi32(signs, _mm512_load_si512(tables.im[combo]));
    __m512i re = _mm512_sub_epi32(_mm512_add_epi32(k.wRe, dRe), leak14(k.wRe));
    __m512i im = _mm512_sub_epi32(_mm512_add_epi32(k.wIm, dIm), leak14(k.wIm));
    if (kClamp) {
        const __m512i hi = _mm512_set1_epi32(kKernelCoefficientLimit);
        const __m512i lo = _mm512_set1_epi32(-kKernelCoefficientLimit);
        re = _mm512_max_epi32(_mm512_min_epi32(re, hi), lo);
        im = _mm512_max_epi32(_mm512_min_epi32(im, hi), lo);
    }
    k.wRe = re;
    k.wIm = im;
}

// Residuals from a buffer.
struct BufferedResiduals {
    const int32_t* next;
    bool take(int32_t& eI, int32_t& eQ) {
        eI = next[0];
        eQ = next[1];
        next += 2;
        return true;
    }
    void frameStart() {}
};

// Rice codes read straight from the body. Only the plain case is handled here: a code
// that does not fit the bits at hand (a long run, or the last bytes of the body) ends
// the block, and the caller's general reader goes on from the start of that frame.
struct RiceResiduals {
    const uint8_t* begin;
    const uint8_t* next;
    const uint8_t* end;
    uint64_t acc = 0;
    int available = 0;
    int k;
    size_t frameStartBits = 0;

    RiceResiduals(const uint8_t* bits, size_t length, int riceK) : begin(bits), next(bits), end(bits + length), k(riceK) {}

    size_t consumedBits() const { return static_cast<size_t>(next - begin) * 8 - static_cast<size_t>(available); }
    void frameStart() { frameStartBits = consumedBits(); }

    bool code(int32_t& e) {
        if (end - next < 8) return false;
        uint64_t word;
        std::memcpy(&word, next, 8);
        acc |= word << available;  // bits above `available` are stream bits too, so OR-ing is exact
        next += (63 - available) >> 3;
        available |= 56;
        const int ones = static_cast<int>(_tzcnt_u64(~acc));
        const int length = ones + 1 + k;
        if (length > available) return false;
        const uint32_t u = static_cast<uint32_t>((static_cast<uint64_t>(ones) << k) |
                                                 _bzhi_u64(acc >> (ones + 1), static_cast<unsigned>(k)));
        acc >>= length;
        available -= length;
        e = static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
        return true;
    }
    bool take(int32_t& eI, int32_t& eQ) { return code(eI) && code(eQ); }
};

// The newest input stays out of the vector work: taps 0-14 are summed from the window
// shifted by one with a zero in lane 15, and tap 15 times the newest input is added in
// scalar code, so the loop-carried chain through the sample is a few scalar operations.
template <bool kClamp, class Residuals>
size_t synthesise(Block16View& stage, Residuals& residuals, int16_t* samples, size_t frames) {
    const StepTables tables(stage.step);
    const __m512i zero = _mm512_setzero_si512();
    Lanes k = load(stage);
    __m512i signs = signIndices(stage.historyI + stage.pos - 16, stage.historyQ + stage.pos - 16);
    int64_t prevI = stage.historyI[stage.pos - 1];
    int64_t prevQ = stage.historyQ[stage.pos - 1];
    int64_t w15Re = stage.wRe[15];
    int64_t w15Im = stage.wIm[15];
    // k.x* hold the window without its newest entry, shifted up one lane.
    k.xI = _mm512_alignr_epi32(k.xI, zero, 15);
    k.xQ = _mm512_alignr_epi32(k.xQ, zero, 15);
    signs = _mm512_alignr_epi32(signs, zero, 15);

    size_t f = 0;
    for (; f < frames; ++f) {
        residuals.frameStart();
        int32_t eI, eQ;
        if (!residuals.take(eI, eQ)) break;
        const __m512i olderI = _mm512_alignr_epi32(zero, k.xI, 1);
        const __m512i olderQ = _mm512_alignr_epi32(zero, k.xQ, 1);
        int64_t pi, pq;
        predict(k.wRe, k.wIm, olderI, olderQ, pi, pq);
        pi += w15Re * prevI - w15Im * prevQ;
        pq += w15Re * prevQ + w15Im * prevI;
        const int64_t xi = eI + roundShift16Near(pi);
        const int64_t xq = eQ + roundShift16Near(pq);
        // Both within 32 bits: one test on the biased values.
        if (((static_cast<uint64_t>(xi) + 0x80000000u) | (static_cast<uint64_t>(xq) + 0x80000000u)) >> 32) break;
        samples[2 * f] = static_cast<int16_t>(xi);
        samples[2 * f + 1] = static_cast<int16_t>(xq);

        // This frame's full window: the update's signs, and the next frame's older entries.
        k.xI = _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int32_t>(prevI)), k.xI, 1);
        k.xQ = _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int32_t>(prevQ)), k.xQ, 1);
        signs = _mm512_alignr_epi32(_mm512_set1_epi32(signIndex(prevI, prevQ)), signs, 1);
        const int combo = signIndex(eI, eQ);
        if (combo != kNoStep) {
            update<kClamp>(k, signs, tables, combo);
            // Tap 15 for the scalar product of the next frame; there is a frame of slack for it.
            w15Re = _mm_extract_epi32(_mm512_extracti32x4_epi32(k.wRe, 3), 3);
            w15Im = _mm_extract_epi32(_mm512_extracti32x4_epi32(k.wIm, 3), 3);
        }
        prevI = xi;
        prevQ = xq;
    }
    k.xI = _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int32_t>(prevI)), k.xI, 1);
    k.xQ = _mm512_alignr_epi32(_mm512_set1_epi32(static_cast<int32_t>(prevQ)), k.xQ, 1);
    store(k, stage);
    return f;
}

template <bool kClamp>
size_t analyse(Block16View& stage, const int16_t* samples, int32_t* residuals, size_t frames) {
    const StepTables tables(stage.step);
    Lanes k = load(stage);
    __m512i signs = signIndices(stage.historyI + stage.pos - 16, stage.historyQ + stage.pos - 16);
    for (size_t f = 0; f < frames; ++f) {
        int64_t pi, pq;
        predict(k.wRe, k.wIm, k.xI, k.xQ, pi, pq);
        const int32_t xi = samples[2 * f], xq = samples[2 * f + 1];
        const int64_t eI = xi - roundShift16Near(pi);
        const int64_t eQ = xq - roundShift16Near(pq);
        residuals[2 * f] = static_cast<int32_t>(eI);
        residuals[2 * f + 1] = static_cast<int32_t>(eQ);
        const int combo = signIndex(eI, eQ);
        if (combo != kNoStep) update<kClamp>(k, signs, tables, combo);
        k.xI = _mm512_alignr_epi32(_mm512_set1_epi32(xi), k.xI, 1);
        k.xQ = _mm512_alignr_epi32(_mm512_set1_epi32(xq), k.xQ, 1);
        signs = _mm512_alignr_epi32(_mm512_set1_epi32(signIndex(xi, xq)), signs, 1);
    }
    store(k, stage);
    return frames;
}

}  // namespace

size_t synthesiseBlock16Avx512(Block16View& stage, const int32_t* residuals, int16_t* samples, size_t frames) {
    BufferedResiduals source{residuals};
    return stage.clamp ? synthesise<true>(stage, source, samples, frames)
                       : synthesise<false>(stage, source, samples, frames);
}

size_t analyseBlock16Avx512(Block16View& stage, const int16_t* samples, int32_t* residuals, size_t frames) {
    return stage.clamp ? analyse<true>(stage, samples, residuals, frames)
                       : analyse<false>(stage, samples, residuals, frames);
}

size_t riceSynthesiseBlock16Avx512(Block16View& stage, const uint8_t* bits, size_t length, int k, int16_t* samples,
                                   size_t frames, size_t& bitsConsumed) {
    RiceResiduals source(bits, length, k);
    const size_t done = stage.clamp ? synthesise<true>(stage, source, samples, frames)
                                    : synthesise<false>(stage, source, samples, frames);
    bitsConsumed = done == frames ? source.consumedBits() : source.frameStartBits;
    return done;
}

}  // namespace detail
}  // namespace quorvan_net
