#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/deadline.h"

namespace test_common {

// What a child writes to one of its streams, as it arrives: the bytes, and the lines a
// test waits for. A line counts once its newline has come, or the stream has ended.
class LineWaiter {
public:
    using Accept = std::function<bool(const std::string&)>;

    void append(const char* data, size_t size);
    // The stream has ended; waits end with it.
    void close();

    std::string text() const;
    std::vector<std::string> lines() const;
    size_t lineCount() const;
    bool closed() const;

    // The first line at index `since` or later that `accept` takes; "" when the deadline
    // passes or the stream ends without one.
    std::string waitForLine(const Accept& accept, size_t since, Deadline deadline);
    // Waits until the stream has ended; false when the deadline passed first.
    bool waitForClose(Deadline deadline);

private:
    std::string lineLocked(size_t index) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::vector<size_t> lineEnds_;  // where each complete line ends (its newline)
    bool closed_ = false;
};

// Accepts the lines that begin with `prefix`, or that hold `part`.
LineWaiter::Accept startsWith(const std::string& prefix);
LineWaiter::Accept contains(const std::string& part);

}  // namespace test_common
