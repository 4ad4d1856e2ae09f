// The real cascade (four stages of 8, 8, 4 and 2 taps) in AVX2: the four predictions of a
// value are independent of each other, so they are formed together and only the short
// chain of additions from the residual to the sample runs stage after stage. Built with
// -mavx2 and only called after the run-time processor check.
#include <immintrin.h>

#include "kernel_view.h"

namespace quorvan_net {
namespace detail {

namespace {

// 32-bit lanes: stage 0 in a, stage 1 in b; stages 2 and 3 share c as
// [s2 tap 0, s2 tap 1, s3 tap 0, s3 tap 1, s2 tap 2, s2 tap 3, 0, 0], so that the 64-bit
// sums of lane pairs fall into whole stages.
constexpr int kLaneOf[RealCascadeView::kStages][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 4, 5, -1, -1, -1, -1}, {2, 3, -1, -1, -1, -1, -1, -1}};
constexpr int kRegisterOf[RealCascadeView::kStages] = {0, 1, 2, 2};

struct Registers {
    __m256i w[3], x[3];
};

inline Registers load(const RealCascadeView& v) {
    alignas(32) int32_t w[3][8] = {};
    alignas(32) int32_t x[3][8] = {};
    for (int s = 0; s < RealCascadeView::kStages; ++s) {
        const int base = v.pos[s] - kRealCascadeOrders[s];
        for (int t = 0; t < kRealCascadeOrders[s]; ++t) {
            w[kRegisterOf[s]][kLaneOf[s][t]] = static_cast<int32_t>(v.w[s][t]);
            x[kRegisterOf[s]][kLaneOf[s][t]] = static_cast<int32_t>(v.history[s][base + t]);
        }
    }
    Registers r;
    for (int i = 0; i < 3; ++i) {
        r.w[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(w[i]));
        r.x[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(x[i]));
    }
    return r;
}

// Each window goes to positions 0 to order-1 with pos = order: the layout the scalar steps
// continue from.
inline void store(const Registers& r, RealCascadeView& v) {
    alignas(32) int32_t w[3][8];
    alignas(32) int32_t x[3][8];
    for (int i = 0; i < 3; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(w[i]), r.w[i]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(x[i]), r.x[i]);
    }
    for (int s = 0; s < RealCascadeView::kStages; ++s) {
        for (int t = 0; t < kRealCascadeOrders[s]; ++t) {
            const int32_t value = x[kRegisterOf[s]][kLaneOf[s][t]];
            v.w[s][t] = w[kRegisterOf[s]][kLaneOf[s][t]];
            v.history[s][t] = value;
            v.signs[s][t] = (value > 0) - (value < 0);
        }
        v.pos[s] = kRealCascadeOrders[s];
    }
}

// Sums of lane pairs as 64-bit lanes (each product below 2^55, no overflow).
inline __m256i pairSums(__m256i w, __m256i x) {
    return _mm256_add_epi64(_mm256_mul_epi32(w, x), _mm256_mul_epi32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(x, 32)));
}

// The four rounded predictions {R0, R1, R2, R3}.
inline __m256i roundedPredictions(const Registers& r) {
    const __m256i a = pairSums(r.w[0], r.x[0]), b = pairSums(r.w[1], r.x[1]), c = pairSums(r.w[2], r.x[2]);
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i p = _mm256_add_epi64(_mm256_permute2x128_si256(ab, c, 0x20), _mm256_permute2x128_si256(ab, c, 0x31));
    // Halves away from zero: (p + 32768 + (p < 0 ? -1 : 0)) >> 16, the arithmetic shift done
    // as a logical one on the value biased by 2^63.
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    const __m256i biased =
        _mm256_add_epi64(_mm256_add_epi64(p, negative), _mm256_set1_epi64x(static_cast<int64_t>(0x8000000000008000ull)));
    return _mm256_sub_epi64(_mm256_srli_epi64(biased, 16), _mm256_set1_epi64x(int64_t{1} << 47));
}

// Sign-sign step with the |c| >> 16 leak, for the lanes whose residual is not zero.
template <bool kClamp>
inline __m256i update(__m256i w, __m256i x, __m256i residual, __m256i step) {
    const __m256i leak = _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(w), 16), w);
    const __m256i idle = _mm256_cmpeq_epi32(residual, _mm256_setzero_si256());
    const __m256i delta = _mm256_sign_epi32(_mm256_sign_epi32(step, residual), x);
    __m256i next = _mm256_sub_epi32(_mm256_add_epi32(w, delta), _mm256_andnot_si256(idle, leak));
    if (kClamp) {
        next = _mm256_max_epi32(_mm256_min_epi32(next, _mm256_set1_epi32(kKernelCoefficientLimit)),
                                _mm256_set1_epi32(-kKernelCoefficientLimit));
    }
    return next;
}

inline bool fitsInt32(int64_t a, int64_t b, int64_t c, int64_t d) {
    const uint64_t bias = 0x80000000u;
    return ((static_cast<uint64_t>(a) + bias) | (static_cast<uint64_t>(b) + bias) | (static_cast<uint64_t>(c) + bias) |
            (static_cast<uint64_t>(d) + bias)) >> 32 == 0;
}

template <bool kClamp>
size_t synthesise(RealCascadeView& v, const int32_t* residuals, int16_t* samples, size_t values) {
    Registers r = load(v);
    const __m256i stepA = _mm256_set1_epi32(v.step[0]);
    const __m256i stepB = _mm256_set1_epi32(v.step[1]);
    const __m256i stepC = _mm256_setr_epi32(v.step[2], v.step[2], v.step[3], v.step[3], v.step[2], v.step[2], 0, 0);
    const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
    const __m256i advanceC = _mm256_setr_epi32(1, 4, 3, 3, 5, 5, 6, 7);
    size_t j = 0;
    for (; j < values; ++j) {
        const __m256i rounded = roundedPredictions(r);
        const __m128i r01 = _mm256_castsi256_si128(rounded);
        const __m128i r23 = _mm256_extracti128_si256(rounded, 1);
        // Stage 3 first, as the scalar synthesis runs: each stage's input is the residual
        // of the stage before it.
        const int32_t e = residuals[j];
        const int64_t x3 = e + _mm_extract_epi64(r23, 1);
        const int64_t x2 = x3 + _mm_cvtsi128_si64(r23);
        const int64_t x1 = x2 + _mm_extract_epi64(r01, 1);
        const int64_t x0 = x1 + _mm_cvtsi128_si64(r01);
        if (!fitsInt32(x0, x1, x2, x3)) break;
        samples[j] = static_cast<int16_t>(x0);

        const __m256i b0 = _mm256_set1_epi32(static_cast<int32_t>(x0));
        const __m256i b1 = _mm256_set1_epi32(static_cast<int32_t>(x1));
        const __m256i b2 = _mm256_set1_epi32(static_cast<int32_t>(x2));
        const __m256i b3 = _mm256_set1_epi32(static_cast<int32_t>(x3));
        const __m256i residualC = _mm256_blend_epi32(b3, _mm256_set1_epi32(e), 0x0C);
        r.w[0] = update<kClamp>(r.w[0], r.x[0], b1, stepA);
        r.w[1] = update<kClamp>(r.w[1], r.x[1], b2, stepB);
        r.w[2] = update<kClamp>(r.w[2], r.x[2], residualC, stepC);
        r.x[0] = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(r.x[0], rotate), b0, 0x80);
        r.x[1] = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(r.x[1], rotate), b1, 0x80);
        r.x[2] = _mm256_blend_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(r.x[2], advanceC), b2, 0x20), b3, 0x08);
    }
    store(r, v);
    return j;
}

}  // namespace

size_t synthesiseRealCascadeAvx2(RealCascadeView& cascade, const int32_t* residuals, int16_t* samples, size_t values) {
    return cascade.clamp ? synthesise<true>(cascade, residuals, samples, values)
                         : synthesise<false>(cascade, residuals, samples, values);
}

}  // namespace detail
}  // namespace quorvan_net
