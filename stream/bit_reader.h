#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace quorvan_net {

// Index of the lowest set bit; 64 for zero.
inline int countTrailingZeros(uint64_t v) {
    if (v == 0) return 64;
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward64(&index, v);
    return static_cast<int>(index);
#else
    return __builtin_ctzll(v);
#endif
}

// Least-significant-bit-first reader over a byte range with a 64-bit accumulator.
// Bits above `available` in the accumulator are always zero.
class BitReader {
public:
    BitReader(const uint8_t* begin, const uint8_t* end) : next_(begin), end_(end) {}

    // Tops the accumulator up to 56 to 63 bits while bytes remain (never 64, so the
    // complement of an all-ones accumulator is never zero).
    void refill() {
        if (end_ - next_ >= 8) {
            uint64_t word;
            std::memcpy(&word, next_, 8);
            acc_ |= word << available_;
            next_ += (63 - available_) >> 3;
            available_ |= 56;
            // Bits that came in beyond `available` must stay zero for the run counting.
            acc_ &= lowMask(available_);
        } else {
            while (available_ <= 55 && next_ < end_) {
                acc_ |= static_cast<uint64_t>(*next_++) << available_;
                available_ += 8;
            }
        }
    }

    int available() const { return available_; }
    uint64_t peek() const { return acc_; }
    bool exhausted() const { return next_ == end_; }

    void consume(int n) {
        acc_ = n >= 64 ? 0 : acc_ >> n;
        available_ -= n;
    }

    static uint64_t lowMask(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int available_ = 0;
};

}  // namespace quorvan_net
