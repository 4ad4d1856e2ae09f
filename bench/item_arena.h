#pragma once

// A stream buffer over one block of memory, touched before use, that item records are
// written into while streaming and read back from afterwards: recording then costs a copy,
// not page faults or file writes.

#include <algorithm>
#include <cstring>
#include <streambuf>
#include <vector>

namespace bench_support {

class ItemArena : public std::streambuf {
public:
    // The vector's zero fill touches every page now, outside any measured stretch.
    explicit ItemArena(size_t capacity) : bytes_(capacity) {}

    void rewind() {
        used_ = 0;
        growths_ = 0;
        setg(nullptr, nullptr, nullptr);
    }
    // Reading starts at the first byte written and ends after the last.
    void startReading() { setg(bytes_.data(), bytes_.data(), bytes_.data() + used_); }
    size_t used() const { return used_; }
    // Times the block had to grow since the last rewind (each growth copies all before it).
    int growths() const { return growths_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        const size_t count = size_t(n);
        if (used_ + count > bytes_.size()) {
            bytes_.resize(std::max(2 * bytes_.size(), used_ + count));
            ++growths_;
        }
        std::memcpy(bytes_.data() + used_, data, count);
        used_ += count;
        return n;
    }
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }

private:
    std::vector<char> bytes_;
    size_t used_ = 0;
    int growths_ = 0;
};

}  // namespace bench_support
