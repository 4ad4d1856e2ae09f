#include "dc_tracker.h"

#include <cmath>
#include <cstring>

namespace quorvan_net {

namespace {

// What the estimate loses in one to four samples, 1 - (1 - alpha)^j: small numbers a float
// holds well, where 1 - alpha itself would round away most of alpha's digits.
struct Decay {
    float alpha, m1, m2, m3, m4;
};

Decay decayFor(float alpha) {
    auto lost = [&](int j) { return static_cast<float>(-std::expm1(j * std::log1p(-double(alpha)))); };
    return Decay{alpha, lost(1), lost(2), lost(3), lost(4)};
}

// I and Q side by side: one operation serves both.
#if !defined(_MSC_VER)
using Pair = float __attribute__((vector_size(8)));
#else
// MSVC has no vector extension: a plain pair, element by element.
struct Pair {
    float v[2];
    float operator[](int k) const { return v[k]; }
};
Pair operator+(Pair a, Pair b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
Pair operator-(Pair a, Pair b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
Pair operator*(Pair a, float s) { return {{a.v[0] * s, a.v[1] * s}}; }
Pair operator*(float s, Pair a) { return a * s; }
#endif

Pair load(const float* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// Four samples: writes them less the estimate and returns the estimate after them. Only the
// last estimate depends on the previous one, so the chain from block to block is three
// operations instead of three a sample.
Pair fourSamples(const float* x, float* y, Pair dc, const Decay& d) {
    const Pair x0 = load(x), x1 = load(x + 2), x2 = load(x + 4), x3 = load(x + 6);
    // The estimate the block's samples alone would leave, from zero.
    const Pair s1 = d.alpha * x0;
    const Pair s2 = s1 + (x1 - s1) * d.alpha;
    const Pair s3 = s2 + (x2 - s2) * d.alpha;
    const Pair s4 = s3 + (x3 - s3) * d.alpha;
    store(y, x0 - (dc - dc * d.m1 + s1));
    store(y + 2, x1 - (dc - dc * d.m2 + s2));
    store(y + 4, x2 - (dc - dc * d.m3 + s3));
    store(y + 6, x3 - (dc - dc * d.m4 + s4));
    return dc - dc * d.m4 + s4;
}

}  // namespace

float DcTracker::alphaFor(double narrowRate, double rate) {
    const double r = narrowRate > 0 ? narrowRate : rate;
    const double decay = r > 0 ? std::exp(-1.0 / (r * 0.001)) : std::exp(-0.0005);
    return static_cast<float>(1.0 - decay);
}

// The estimates stay in locals: `out` may alias the members as far as the compiler knows.
void DcTracker::apply(const float* in, float* out, size_t count, float alpha) {
    const Decay decay = decayFor(alpha);
    Pair dc = {dcI_, dcQ_};
    size_t n = 0;
    for (; n + 4 <= count; n += 4) dc = fourSamples(in + 2 * n, out + 2 * n, dc, decay);
    float dcI = dc[0], dcQ = dc[1];
    for (; n < count; ++n) {
        const float i = in[2 * n];
        const float q = in[2 * n + 1];
        dcI += (i - dcI) * alpha;
        dcQ += (q - dcQ) * alpha;
        out[2 * n] = i - dcI;
        out[2 * n + 1] = q - dcQ;
    }
    dcI_ = dcI;
    dcQ_ = dcQ;
}

void DcTracker::reset() {
    dcI_ = 0;
    dcQ_ = 0;
}

}  // namespace quorvan_net
