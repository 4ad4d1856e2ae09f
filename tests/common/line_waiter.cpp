/*
 * Collects one stream's bytes under a single mutex and records where each line ends, so lines are
 * found by index without rescanning the text. Every change wakes all waiters through one condition
 * variable. A writer calls append as data comes and close once at the end. Readers wait from an
 * index for a line their predicate accepts, or for the close.
 */
#include "common/line_waiter.h"

namespace test_common {

void LineWaiter::append(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t start = text_.size();
    text_.append(data, size);
    // Only the new bytes are searched, because newlines from earlier appends are already recorded.
    // For "one\ntw" followed by "o\nthr", start is 6 and the newline at 7 is added.
    for (size_t at = text_.find('\n', start); at != std::string::npos; at = text_.find('\n', at + 1))
        lineEnds_.push_back(at);
    changed_.notify_all();
}

void LineWaiter::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // A trailing partial line gets an end at the text's size: for "one\ntwo\nthr" the ends are 3
    // and 7, lastEnd is 8, and 11 is added. Text that ends with a newline gets nothing extra, and
    // the early return keeps a second close from adding it twice.
    const size_t lastEnd = lineEnds_.empty() ? 0 : lineEnds_.back() + 1;
    if (text_.size() > lastEnd) lineEnds_.push_back(text_.size());
    changed_.notify_all();
}

std::string LineWaiter::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::vector<std::string> LineWaiter::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> all;
    for (size_t i = 0; i < lineEnds_.size(); ++i) all.push_back(lineLocked(i));
    return all;
}

size_t LineWaiter::lineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lineEnds_.size();
}

bool LineWaiter::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::string LineWaiter::lineLocked(size_t index) const {
    // Line i runs from just past the previous line's end up to its own end, without the newline.
    // Callers must already hold the mutex.
    const size_t begin = index == 0 ? 0 : lineEnds_[index - 1] + 1;
    return text_.substr(begin, lineEnds_[index] - begin);
}

std::string LineWaiter::waitForLine(const Accept& accept, size_t since, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t i = since;;) {
        for (; i < lineEnds_.size(); ++i) {
            std::string line = lineLocked(i);
            if (accept(line)) return line;
        }
        if (closed_) return {};
        // i keeps its place, so after a wake only lines not yet checked are scanned, and spurious
        // wakes simply loop. A time-out that comes along with new lines still scans them once; the
        // next wait then returns at once.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i == lineEnds_.size()) return {};
    }
}

bool LineWaiter::waitForClose(Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return closed_; });
}

LineWaiter::Accept startsWith(const std::string& prefix) {
    return [prefix](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; };
}

LineWaiter::Accept contains(const std::string& part) {
    return [part](const std::string& line) { return line.find(part) != std::string::npos; };
}

}  // namespace test_common
