#pragma once

#include <chrono>

namespace net_test {

// Only for "returned within a generous bound" checks on time-outs, never for speed.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    long long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

const long long kGenerousBoundMs = 5000;

}  // namespace net_test
