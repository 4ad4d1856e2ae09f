/*
 * Adaptive integer predictors that turn samples into residuals and back: analyse and synthesise
 * each predict from the last order inputs, then update coefficients and history with the same
 * residual and input, so two copies fed the same stream keep identical state. The prediction is
 * divided by 65536 with rounding, coefficients adapt by sign-sign steps with a leak, and they are
 * clamped only when prepareForPacket, called before each packet, cannot prove they stay in range.
 */
#include "predictor_stages.h"

#include <algorithm>
#include <cstdlib>

namespace quorvan_net {

namespace {

// The predictor arithmetic is 64-bit two's complement; a hostile stream can make the
// sums overflow, so they wrap instead of being undefined.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t clampCoefficient(int64_t c) {
    return std::min(std::max(c, -kCoefficientLimit), kCoefficientLimit);
}

// Order 16 gives 128 entries and order 2 gets the floor of 64; the larger buffer means rollOver
// copies only once every capacity minus order inputs.
int historyCapacity(int order) { return std::max(8 * order, 64); }

int64_t largestMagnitude(const std::vector<int64_t>& values, int64_t start) {
    int64_t m = start;
    for (int64_t v : values) m = std::max(m, v < 0 ? -v : v);
    return m;
}

// Keeps the newest `order` entries at the front once the history is full.
void rollOver(std::vector<int64_t>& values, int order) {
    const size_t c = values.size();
    // With 64 entries and order 8, entries 56 to 63 move to 0 to 7, and the caller then sets pos
    // just past them.
    std::copy(values.begin() + static_cast<long>(c - order), values.end(), values.begin());
}

}  // namespace

// ---------------------------------------------------------------- ComplexStage

ComplexStage::ComplexStage(int order, int64_t step)
    : wRe(order, 0),
      wIm(order, 0),
      historyI(historyCapacity(order), 0),
      historyQ(historyCapacity(order), 0),
      signsI(historyCapacity(order), 0),
      signsQ(historyCapacity(order), 0),
      pos(order),
      order_(order),
      step_(step) {}

void ComplexStage::prepareForPacket(int64_t frames) {
    const int64_t m = largestMagnitude(wIm, largestMagnitude(wRe, 0));
    // Each frame moves a complex tap by at most |a| + |b| = 2 step and the leak only shrinks it,
    // so below this bound no clamp is needed for the packet; step 16 over 480 frames adds at most
    // 15360.
    noClampFlag_ = m + 2 * step_ * frames <= kCoefficientLimit;
}

IqPair ComplexStage::predict() const {
    const int base = pos - order_;
    const int64_t* xI = historyI.data() + base;
    const int64_t* xQ = historyQ.data() + base;
    // Unsigned sums wrap instead of overflowing; the real part is wRe·xI minus wIm·xQ and the
    // imaginary part wRe·xQ plus wIm·xI, the complex product of tap and input.
    uint64_t pi = 0, pq = 0;
    for (int i = 0; i < order_; ++i) {
        const uint64_t re = static_cast<uint64_t>(wRe[i]);
        const uint64_t im = static_cast<uint64_t>(wIm[i]);
        const uint64_t vi = static_cast<uint64_t>(xI[i]);
        const uint64_t vq = static_cast<uint64_t>(xQ[i]);
        pi += re * vi - im * vq;
        pq += re * vq + im * vi;
    }
    return {static_cast<int64_t>(pi), static_cast<int64_t>(pq)};
}

void ComplexStage::update(IqPair e, IqPair x) {
    // A zero residual leaves the coefficients untouched, leak included.
    if (e.i != 0 || e.q != 0) {
        const int64_t a = sgn(e.i) * step_;
        const int64_t b = sgn(e.q) * step_;
        // a g + b h and b g - a h for the nine sign pairs (g, h), indexed 3 g + h + 4:
        // table lookups instead of four multiplications a tap.
        const int64_t stepRe[9] = {-a - b, -a, -a + b, -b, 0, b, a - b, a, a + b};
        const int64_t stepIm[9] = {-b + a, -b, -b - a, a, 0, -a, b + a, b, b - a};
        const int base = pos - order_;
        const int64_t* g = signsI.data() + base;
        const int64_t* h = signsQ.data() + base;
        for (int i = 0; i < order_; ++i) {
            const int64_t re = wRe[i];
            const int64_t im = wIm[i];
            // Signs are -1, 0 or 1, so the index runs 0 to 8; g = 1, h = -1 gives 6, where stepRe
            // is a - b and stepIm is b + a.
            const int64_t index = 3 * g[i] + h[i] + 4;
            // c / 16384 truncates towards zero: sgn(c) * (|c| >> 14).
            int64_t nre = re + stepRe[index] - re / 16384;
            int64_t nim = im + stepIm[index] - im / 16384;
            // Clamps only when prepareForPacket could not prove the taps stay within the limit.
            if (!noClampFlag_) {
                nre = clampCoefficient(nre);
                nim = clampCoefficient(nim);
            }
            wRe[i] = nre;
            wIm[i] = nim;
        }
    }
    // The new input is stored after the update, so the step used the signs of the same window that
    // made the prediction.
    historyI[pos] = x.i;
    historyQ[pos] = x.q;
    signsI[pos] = sgn(x.i);
    signsQ[pos] = sgn(x.q);
    if (++pos == capacity()) {
        rollOver(historyI, order_);
        rollOver(historyQ, order_);
        rollOver(signsI, order_);
        rollOver(signsQ, order_);
        pos = order_;
    }
}

IqPair ComplexStage::analyse(IqPair x) {
    const IqPair p = predict();
    // The residual is x minus the rounded prediction; synthesise adds the same rounded prediction
    // back, so it returns the analysed input exactly.
    const IqPair e{wrapSub(x.i, roundShift16(p.i)), wrapSub(x.q, roundShift16(p.q))};
    update(e, x);
    return e;
}

IqPair ComplexStage::synthesise(IqPair e) {
    const IqPair p = predict();
    const IqPair x{wrapAdd(e.i, roundShift16(p.i)), wrapAdd(e.q, roundShift16(p.q))};
    update(e, x);
    return x;
}

std::vector<int64_t> ComplexStage::windowI() const {
    return std::vector<int64_t>(historyI.begin() + (pos - order_), historyI.begin() + pos);
}

std::vector<int64_t> ComplexStage::windowQ() const {
    return std::vector<int64_t>(historyQ.begin() + (pos - order_), historyQ.begin() + pos);
}

// ---------------------------------------------------------------- RealStage

RealStage::RealStage(int order, int64_t step)
    : w(order, 0),
      history(historyCapacity(order), 0),
      signs(historyCapacity(order), 0),
      pos(order),
      order_(order),
      step_(step) {}

void RealStage::prepareForPacket(int64_t frames) {
    noClampFlag_ = largestMagnitude(w, 0) + step_ * frames <= kCoefficientLimit;
}

int64_t RealStage::predict() const {
    const int64_t* x = history.data() + (pos - order_);
    uint64_t p = 0;
    for (int i = 0; i < order_; ++i) p += static_cast<uint64_t>(w[i]) * static_cast<uint64_t>(x[i]);
    return static_cast<int64_t>(p);
}

void RealStage::update(int64_t e, int64_t x) {
    if (e != 0) {
        const int64_t a = sgn(e) * step_;
        const int64_t* s = signs.data() + (pos - order_);
        // With the limit 2^24 the leak takes at most 256 per update, and a coefficient below 65536
        // in magnitude loses nothing.
        for (int i = 0; i < order_; ++i) {
            // c / 65536 truncates towards zero: sgn(c) * (|c| >> 16).
            int64_t c = w[i] + a * s[i] - w[i] / 65536;
            if (!noClampFlag_) c = clampCoefficient(c);
            w[i] = c;
        }
    }
    history[pos] = x;
    signs[pos] = sgn(x);
    if (++pos == capacity()) {
        rollOver(history, order_);
        rollOver(signs, order_);
        pos = order_;
    }
}

int64_t RealStage::analyse(int64_t x) {
    const int64_t e = wrapSub(x, roundShift16(predict()));
    update(e, x);
    return e;
}

int64_t RealStage::synthesise(int64_t e) {
    const int64_t x = wrapAdd(e, roundShift16(predict()));
    update(e, x);
    return x;
}

std::vector<int64_t> RealStage::window() const {
    return std::vector<int64_t>(history.begin() + (pos - order_), history.begin() + pos);
}

}  // namespace quorvan_net
