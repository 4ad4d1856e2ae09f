// The 16-tap complex stage in AVX2 with the Rice codes read inside the synthesis loop,
// as the AVX-512 kernel does. The bit fields need BMI1 and BMI2: built with
// -mavx2 -mbmi -mbmi2 and only called after the run-time processor check, so that the
// plain AVX2 kernel's file stays free of them.
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "avx2_lanes.h"
#include "kernel_view.h"

namespace quorvan_net {
namespace detail {

namespace {

// Complex dot product in 64-bit lanes (below 2^60, no overflow). One running sum per part,
// so that few vector registers are live beside the stage's eight.
inline void predict(const Lanes& k, int64_t& pi, int64_t& pq) {
    __m256i accI = _mm256_setzero_si256();
    __m256i accQ = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
        const __m256i wr = k.wRe[h], wi = k.wIm[h], xi = k.xI[h], xq = k.xQ[h];
        accI = _mm256_add_epi64(accI, _mm256_mul_epi32(wr, xi));
        accQ = _mm256_add_epi64(accQ, _mm256_mul_epi32(wr, xq));
        accI = _mm256_sub_epi64(accI, _mm256_mul_epi32(wi, xq));
        accQ = _mm256_add_epi64(accQ, _mm256_mul_epi32(wi, xi));
        const __m256i xiOdd = _mm256_srli_epi64(xi, 32), xqOdd = _mm256_srli_epi64(xq, 32);
        const __m256i wrOdd = _mm256_srli_epi64(wr, 32);
        accI = _mm256_add_epi64(accI, _mm256_mul_epi32(wrOdd, xiOdd));
        accQ = _mm256_add_epi64(accQ, _mm256_mul_epi32(wrOdd, xqOdd));
        const __m256i wiOdd = _mm256_srli_epi64(wi, 32);
        accI = _mm256_sub_epi64(accI, _mm256_mul_epi32(wiOdd, xqOdd));
        accQ = _mm256_add_epi64(accQ, _mm256_mul_epi32(wiOdd, xiOdd));
    }
    sumLanes(accI, accQ, pi, pq);
}

// va = sgn(eI) * step, vb = sgn(eQ) * step in every lane; x the frame's full window.
template <bool kClamp>
inline void update(Lanes& k, const __m256i (&xI)[2], const __m256i (&xQ)[2], __m256i va, __m256i vb, __m256i idle) {
    for (int h = 0; h < 2; ++h) {
        const __m256i ag = _mm256_sign_epi32(va, xI[h]);
        const __m256i bh = _mm256_sign_epi32(vb, xQ[h]);
        const __m256i bg = _mm256_sign_epi32(vb, xI[h]);
        const __m256i ah = _mm256_sign_epi32(va, xQ[h]);
        const __m256i leakRe = _mm256_andnot_si256(idle, leak14(k.wRe[h]));
        const __m256i leakIm = _mm256_andnot_si256(idle, leak14(k.wIm[h]));
        __m256i re = _mm256_sub_epi32(_mm256_add_epi32(k.wRe[h], _mm256_add_epi32(ag, bh)), leakRe);
        __m256i im = _mm256_sub_epi32(_mm256_add_epi32(k.wIm[h], _mm256_sub_epi32(bg, ah)), leakIm);
        if (kClamp) {
            const __m256i hi = _mm256_set1_epi32(kKernelCoefficientLimit);
            const __m256i lo = _mm256_set1_epi32(-kKernelCoefficientLimit);
            re = _mm256_max_epi32(_mm256_min_epi32(re, hi), lo);
            im = _mm256_max_epi32(_mm256_min_epi32(im, hi), lo);
        }
        k.wRe[h] = re;
        k.wIm[h] = im;
    }
}

// The window one entry on, with a zero where the newest input will go.
// (Lane moves by immediates only, so that no index or zero register stays live.)
inline void shiftOlder(__m256i (&x)[2]) {
    x[0] = _mm256_alignr_epi8(_mm256_permute2x128_si256(x[0], x[1], 0x21), x[0], 4);
    x[1] = _mm256_alignr_epi8(_mm256_permute2x128_si256(x[1], x[1], 0x81), x[1], 4);
}

inline __m256i withNewest(__m256i hiOlder, int64_t newest) {
    return _mm256_blend_epi32(hiOlder, _mm256_set1_epi32(static_cast<int32_t>(newest)), 0x80);
}

// Rice codes read straight from the body; a code that does not fit the bits at hand (a
// long run, or the last bytes of the body) ends the block, and the caller's general
// reader goes on from the start of that frame.
struct RiceResiduals {
    const uint8_t* begin;
    const uint8_t* next;
    const uint8_t* end;
    uint64_t acc = 0;
    int available = 0;
    int k;
    int unfinishedBits = 0;  // taken for the frame that ended the block

    RiceResiduals(const uint8_t* bits, size_t length, int riceK) : begin(bits), next(bits), end(bits + length), k(riceK) {}

    size_t consumedBits() const { return static_cast<size_t>(next - begin) * 8 - static_cast<size_t>(available); }
    size_t frameStartBits() const { return consumedBits() - static_cast<size_t>(unfinishedBits); }

    // Tops the accumulator up to 56-63 bits; false near the end of the body.
    bool refill() {
        if (end - next < 8) return false;
        uint64_t word;
        std::memcpy(&word, next, 8);
        acc |= word << available;  // bits above `available` are stream bits too, so OR-ing is exact
        next += (63 - available) >> 3;
        available |= 56;
        return true;
    }

    // The code's length, or 0 when it does not fit the bits at hand.
    int code(int32_t& e) {
        const int ones = static_cast<int>(_tzcnt_u64(~acc));
        const int bits = ones + 1 + k;
        if (bits > available) return 0;
        const uint32_t u = static_cast<uint32_t>((static_cast<uint64_t>(ones) << k) |
                                                 _bzhi_u64(acc >> (ones + 1), static_cast<unsigned>(k)));
        acc >>= bits;
        available -= bits;
        e = static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
        return bits;
    }

    // Both codes of a frame, with one refill when they fit the bits at hand (the usual case):
    // their length in bits, or 0 when they are not plainly available.
    int take(int32_t& eI, int32_t& eQ) {
        if (!refill()) return 0;
        const int first = code(eI);
        if (first == 0) return 0;
        if (available < 32 && !refill()) return unfinish(first);
        const int second = code(eQ);
        return second == 0 ? unfinish(first) : first + second;
    }

    int unfinish(int taken) {
        unfinishedBits = taken;
        return 0;
    }
};

// Taps 0-14 are summed in the vectors from the window without its newest entry (lane 15
// zero), and tap 15 times the newest input in scalar code: the loop-carried chain through
// the sample is then a few scalar operations, and the vector work of a frame depends only
// on the input two frames back.
template <bool kClamp>
size_t synthesise(Block16View& stage, RiceResiduals& codes, int16_t* samples, size_t frames, size_t& bitsConsumed) {
    const __m256i step = _mm256_set1_epi32(stage.step);
    Lanes k = load(stage);
    int64_t prevI = stage.historyI[stage.pos - 1];
    int64_t prevQ = stage.historyQ[stage.pos - 1];
    int64_t w15Re = stage.wRe[15];
    int64_t w15Im = stage.wIm[15];
    k.xI[1] = _mm256_blend_epi32(k.xI[1], _mm256_setzero_si256(), 0x80);
    k.xQ[1] = _mm256_blend_epi32(k.xQ[1], _mm256_setzero_si256(), 0x80);
    // k.x* now hold the window of the coming frame without its newest entry.

    int16_t* out = samples;
    int16_t* const outEnd = samples + 2 * frames;
    for (; out != outEnd; out += 2) {
        int32_t eI, eQ;
        const int frameBits = codes.take(eI, eQ);
        if (frameBits == 0) break;
        int64_t pi, pq;
        predict(k, pi, pq);
        pi += w15Re * prevI - w15Im * prevQ;
        pq += w15Re * prevQ + w15Im * prevI;
        const int64_t xi = eI + roundShift16Near(pi);
        const int64_t xq = eQ + roundShift16Near(pq);
        // Both within 32 bits: one test on the biased values.
        if (((static_cast<uint64_t>(xi) + 0x80000000u) | (static_cast<uint64_t>(xq) + 0x80000000u)) >> 32) {
            codes.unfinish(frameBits);
            break;
        }
        out[0] = static_cast<int16_t>(xi);
        out[1] = static_cast<int16_t>(xq);

        // This frame's full window: the update's signs, and the next frame's older entries.
        __m256i fullI[2] = {k.xI[0], withNewest(k.xI[1], prevI)};
        __m256i fullQ[2] = {k.xQ[0], withNewest(k.xQ[1], prevQ)};
        // Without a branch: a frame whose residuals are both zero steps by zero and masks its leak.
        const __m256i idle = _mm256_cmpeq_epi32(_mm256_set1_epi32(eI | eQ), _mm256_setzero_si256());
        update<kClamp>(k, fullI, fullQ, _mm256_sign_epi32(step, _mm256_set1_epi32(eI)),
                       _mm256_sign_epi32(step, _mm256_set1_epi32(eQ)), idle);
        // Tap 15 for the scalar product of the next frame; there is a frame of slack for it.
        w15Re = _mm256_extract_epi32(k.wRe[1], 7);
        w15Im = _mm256_extract_epi32(k.wIm[1], 7);
        shiftOlder(fullI);
        shiftOlder(fullQ);
        k.xI[0] = fullI[0];
        k.xI[1] = fullI[1];
        k.xQ[0] = fullQ[0];
        k.xQ[1] = fullQ[1];
        prevI = xi;
        prevQ = xq;
    }
    k.xI[1] = withNewest(k.xI[1], prevI);
    k.xQ[1] = withNewest(k.xQ[1], prevQ);
    store(k, stage);
    bitsConsumed = out == outEnd ? codes.consumedBits() : codes.frameStartBits();
    return static_cast<size_t>(out - samples) / 2;
}

}  // namespace

size_t riceSynthesiseBlock16Avx2Bmi2(Block16View& stage, const uint8_t* bits, size_t length, int k, int16_t* samples,
                                     size_t frames, size_t& bitsConsumed) {
    RiceResiduals codes(bits, length, k);
    return stage.clamp ? synthesise<true>(stage, codes, samples, frames, bitsConsumed)
                       : synthesise<false>(stage, codes, samples, frames, bitsConsumed);
}

}  // namespace detail
}  // namespace quorvan_net
