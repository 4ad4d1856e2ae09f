/*
 * Packs bit fields least significant bit first into bytes appended to the caller's vector; bits
 * short of a whole byte wait in the accumulator until a later put completes the byte or flush,
 * which the destructor also calls, writes them padded with zero bits.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace quorvan_net {

// Least-significant-bit-first writer appending to a byte vector.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    ~BitWriter() { flush(); }

    // Appends the low n bits of v (n <= 32).
    void put(uint64_t v, int n) {
        // Masking drops v's bits above n; used_ stays below 8 between calls, so 32 new bits always
        // fit.
        acc_ |= (v & ((uint64_t{1} << n) - 1)) << used_;
        used_ += n;
        while (used_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }

    void putOnes(uint64_t n) {
        while (n >= 32) {
            put(0xffffffffu, 32);
            n -= 32;
        }
        if (n > 0) put((uint64_t{1} << n) - 1, static_cast<int>(n));
    }

    void flush() {
        if (used_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        used_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int used_ = 0;
};

}  // namespace quorvan_net
