#pragma once

#include <cstdint>
#include <vector>

namespace quorvan_net {

// Coefficients never leave [-kCoefficientLimit, kCoefficientLimit].
constexpr int64_t kCoefficientLimit = 16777216;

// P / 65536 rounded to nearest, halves away from zero (wrapping 64-bit arithmetic).
inline int64_t roundShift16(int64_t p) {
    if (p >= 0) return static_cast<int64_t>((static_cast<uint64_t>(p) + 32768u) >> 16);
    return -static_cast<int64_t>((32768u - static_cast<uint64_t>(p)) >> 16);
}

inline int64_t sgn(int64_t v) { return (v > 0) - (v < 0); }

struct IqPair {
    int64_t i = 0;
    int64_t q = 0;
};

// Adaptive sign-sign LMS predictor over I/Q pairs with a leak of |c| >> 14.
class ComplexStage {
public:
    ComplexStage(int order, int64_t step);

    void prepareForPacket(int64_t frames);
    IqPair analyse(IqPair x);      // input -> residual
    IqPair synthesise(IqPair e);   // residual -> input

    int order() const { return order_; }
    int64_t step() const { return step_; }
    int capacity() const { return static_cast<int>(historyI.size()); }
    bool noClampFlag() const { return noClampFlag_; }

    // Coefficients and history; public for the vector kernel, tests and the encoder.
    std::vector<int64_t> wRe, wIm;
    std::vector<int64_t> historyI, historyQ, signsI, signsQ;
    int pos = 0;

    // The N most recent inputs, oldest first.
    std::vector<int64_t> windowI() const;
    std::vector<int64_t> windowQ() const;

private:
    IqPair predict() const;
    void update(IqPair e, IqPair x);

    int order_;
    int64_t step_;
    bool noClampFlag_ = false;
};

// Adaptive sign-sign LMS predictor over one real sequence with a leak of |c| >> 16.
class RealStage {
public:
    RealStage(int order, int64_t step);

    void prepareForPacket(int64_t frames);
    int64_t analyse(int64_t x);
    int64_t synthesise(int64_t e);

    int order() const { return order_; }
    int64_t step() const { return step_; }
    int capacity() const { return static_cast<int>(history.size()); }
    bool noClampFlag() const { return noClampFlag_; }

    std::vector<int64_t> w;
    std::vector<int64_t> history, signs;
    int pos = 0;

    std::vector<int64_t> window() const;

private:
    int64_t predict() const;
    void update(int64_t e, int64_t x);

    int order_;
    int64_t step_;
    bool noClampFlag_ = false;
};

}  // namespace quorvan_net
