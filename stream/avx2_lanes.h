#pragma once

// The 16-tap stage held in AVX2 registers, shared by the two AVX2 kernels. Include only
// from files built for AVX2: everything here has internal linkage, so each kernel keeps the
// copy compiled with its own instruction set (one merged copy could carry BMI2 code into
// the plain AVX2 kernel).

#include <immintrin.h>

#include <cstdint>

#include "kernel_view.h"

namespace quorvan_net {
namespace detail {
namespace {

// Coefficients and window as 32-bit lanes: taps 0-7 in [0], taps 8-15 in [1].
struct Lanes {
    __m256i wRe[2], wIm[2], xI[2], xQ[2];
};

inline __m256i loadAs32(const int64_t* v) {
    alignas(32) int32_t tmp[8];
    for (int i = 0; i < 8; ++i) tmp[i] = static_cast<int32_t>(v[i]);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(tmp));
}

inline void storeAs64(__m256i v, int64_t* out, int64_t* signs) {
    alignas(32) int32_t tmp[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), v);
    for (int i = 0; i < 8; ++i) {
        out[i] = tmp[i];
        if (signs) signs[i] = (tmp[i] > 0) - (tmp[i] < 0);
    }
}

inline Lanes load(const Block16View& s) {
    Lanes k;
    const int base = s.pos - 16;
    for (int h = 0; h < 2; ++h) {
        k.wRe[h] = loadAs32(s.wRe + 8 * h);
        k.wIm[h] = loadAs32(s.wIm + 8 * h);
        k.xI[h] = loadAs32(s.historyI + base + 8 * h);
        k.xQ[h] = loadAs32(s.historyQ + base + 8 * h);
    }
    return k;
}

// The window goes to positions 0-15 with pos = 16: the layout the scalar steps continue from.
inline void store(const Lanes& k, Block16View& s) {
    for (int h = 0; h < 2; ++h) {
        storeAs64(k.wRe[h], s.wRe + 8 * h, nullptr);
        storeAs64(k.wIm[h], s.wIm + 8 * h, nullptr);
        storeAs64(k.xI[h], s.historyI + 8 * h, s.signsI + 8 * h);
        storeAs64(k.xQ[h], s.historyQ + 8 * h, s.signsQ + 8 * h);
    }
    s.pos = 16;
}

// The two parts' 64-bit lane sums, interleaved so that one horizontal sum serves both.
inline void sumLanes(__m256i accI, __m256i accQ, int64_t& pi, int64_t& pq) {
    const __m256i t = _mm256_add_epi64(_mm256_unpacklo_epi64(accI, accQ), _mm256_unpackhi_epi64(accI, accQ));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    pi = _mm_cvtsi128_si64(s);
    pq = _mm_extract_epi64(s, 1);
}

// Halves away from zero; equal to the scalar rounding for |p| below 2^62.
inline int64_t roundShift16Near(int64_t p) { return (p + 32768 + (p >> 63)) >> 16; }

inline __m256i leak14(__m256i w) { return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(w), 14), w); }

}  // namespace
}  // namespace detail
}  // namespace quorvan_net
