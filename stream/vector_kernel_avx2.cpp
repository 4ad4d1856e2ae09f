// The 16-tap complex stage in AVX2. Built with -mavx2 and only called after the
// run-time processor check.
#include <immintrin.h>

#include <climits>

#include "avx2_lanes.h"
#include "kernel_view.h"

namespace quorvan_net {
namespace detail {

namespace {

// Complex dot product of coefficients and window in 64-bit lanes (each product is
// below 2^55 and the 32 terms below 2^60, so nothing overflows).
inline void predict(const Lanes& k, int64_t& pi, int64_t& pq) {
    // _mm256_mul_epi32 multiplies only the even 32-bit lanes, so each half also multiplies the odd
    // lanes shifted down by 32; the four products give the real part wRe·xI − wIm·xQ and the
    // imaginary part wRe·xQ + wIm·xI over both halves of the 16 taps.
    __m256i accI = _mm256_setzero_si256();
    __m256i accQ = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
        const __m256i wr = k.wRe[h], wi = k.wIm[h], xi = k.xI[h], xq = k.xQ[h];
        const __m256i wrOdd = _mm256_srli_epi64(wr, 32), wiOdd = _mm256_srli_epi64(wi, 32);
        const __m256i xiOdd = _mm256_srli_epi64(xi, 32), xqOdd = _mm256_srli_epi64(xq, 32);
        accI = _mm256_add_epi64(accI, _mm256_sub_epi64(_mm256_add_epi64(_mm256_mul_epi32(wr, xi), _mm256_mul_epi32(wrOdd, xiOdd)),
                                                       _mm256_add_epi64(_mm256_mul_epi32(wi, xq), _mm256_mul_epi32(wiOdd, xqOdd))));
        accQ = _mm256_add_epi64(accQ, _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(wr, xq), _mm256_mul_epi32(wrOdd, xqOdd)),
                                                       _mm256_add_epi64(_mm256_mul_epi32(wi, xi), _mm256_mul_epi32(wiOdd, xiOdd))));
    }
    sumLanes(accI, accQ, pi, pq);
}

// a = sgn(eI) * step, b = sgn(eQ) * step; the window signs come from _mm256_sign_epi32.
inline void update(Lanes& k, int32_t a, int32_t b, bool clamp) {
    // _mm256_sign_epi32 yields the step, its negation or zero by the sign of each window entry, so
    // re moves by a·sgn(xI) + b·sgn(xQ) and im by b·sgn(xI) − a·sgn(xQ), less the leak.
    const __m256i va = _mm256_set1_epi32(a), vb = _mm256_set1_epi32(b);
    const __m256i hi = _mm256_set1_epi32(kKernelCoefficientLimit);
    const __m256i lo = _mm256_set1_epi32(-kKernelCoefficientLimit);
    for (int h = 0; h < 2; ++h) {
        const __m256i ag = _mm256_sign_epi32(va, k.xI[h]);
        const __m256i bh = _mm256_sign_epi32(vb, k.xQ[h]);
        const __m256i bg = _mm256_sign_epi32(vb, k.xI[h]);
        const __m256i ah = _mm256_sign_epi32(va, k.xQ[h]);
        __m256i re = _mm256_sub_epi32(_mm256_add_epi32(k.wRe[h], _mm256_add_epi32(ag, bh)), leak14(k.wRe[h]));
        __m256i im = _mm256_sub_epi32(_mm256_add_epi32(k.wIm[h], _mm256_sub_epi32(bg, ah)), leak14(k.wIm[h]));
        if (clamp) {
            re = _mm256_max_epi32(_mm256_min_epi32(re, hi), lo);
            im = _mm256_max_epi32(_mm256_min_epi32(im, hi), lo);
        }
        k.wRe[h] = re;
        k.wIm[h] = im;
    }
}

// Shifts the 16-entry window one place toward lane 0: the oldest entry drops out, the lowest lane
// of the upper half crosses into lane 7 of the lower half, and v becomes the newest entry in lane
// 15.
inline void push(__m256i (&x)[2], int32_t v) {
    const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
    const __m256i lo = _mm256_permutevar8x32_epi32(x[0], rotate);
    const __m256i hi = _mm256_permutevar8x32_epi32(x[1], rotate);
    x[0] = _mm256_blend_epi32(lo, hi, 0x80);
    x[1] = _mm256_blend_epi32(hi, _mm256_set1_epi32(v), 0x80);
}

inline int32_t signedStep(int64_t v, int32_t step) { return v > 0 ? step : (v < 0 ? -step : 0); }

}  // namespace

size_t synthesiseBlock16Avx2(Block16View& stage, const int32_t* residuals, int16_t* samples, size_t frames) {
    Lanes k = load(stage);
    size_t f = 0;
    for (; f < frames; ++f) {
        int64_t pi, pq;
        predict(k, pi, pq);
        const int32_t eI = residuals[2 * f], eQ = residuals[2 * f + 1];
        const int64_t xi = eI + roundShift16Near(pi);
        const int64_t xq = eQ + roundShift16Near(pq);
        // A sample outside int32 cannot go into the 32-bit window, so the block stops before this
        // frame and returns the frames done for the scalar steps to take it.
        if (xi < INT32_MIN || xi > INT32_MAX || xq < INT32_MIN || xq > INT32_MAX) break;
        samples[2 * f] = static_cast<int16_t>(xi);
        samples[2 * f + 1] = static_cast<int16_t>(xq);
        // A frame with both residuals zero skips the update, and so its leak too.
        if ((eI | eQ) != 0) update(k, signedStep(eI, stage.step), signedStep(eQ, stage.step), stage.clamp);
        // The window moves only after the update, which uses the window the prediction came from.
        push(k.xI, static_cast<int32_t>(xi));
        push(k.xQ, static_cast<int32_t>(xq));
    }
    store(k, stage);
    return f;
}

size_t analyseBlock16Avx2(Block16View& stage, const int16_t* samples, int32_t* residuals, size_t frames) {
    Lanes k = load(stage);
    for (size_t f = 0; f < frames; ++f) {
        int64_t pi, pq;
        predict(k, pi, pq);
        const int32_t xi = samples[2 * f], xq = samples[2 * f + 1];
        const int64_t eI = xi - roundShift16Near(pi);
        const int64_t eQ = xq - roundShift16Near(pq);
        residuals[2 * f] = static_cast<int32_t>(eI);
        residuals[2 * f + 1] = static_cast<int32_t>(eQ);
        if ((eI | eQ) != 0) update(k, signedStep(eI, stage.step), signedStep(eQ, stage.step), stage.clamp);
        push(k.xI, xi);
        push(k.xQ, xq);
    }
    store(k, stage);
    // Analysis has no range test, as 16-bit inputs always fit the window, so every frame is done.
    return frames;
}

}  // namespace detail
}  // namespace quorvan_net
