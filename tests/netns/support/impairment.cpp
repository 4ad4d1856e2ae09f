#include "impairment.h"

#include <algorithm>

namespace netns_test {

namespace {

RelayClock::duration fromMs(double ms) {
    return std::chrono::duration_cast<RelayClock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

bool ImpairedPath::admit(size_t size, RelayClock::time_point now, RelayClock::time_point& release) {
    ++counters_.frames;
    bool overflow = false;
    if (impairment_.blackhole || lost()) {
        ++counters_.dropped;
        return false;
    }
    const RelayClock::time_point sent = departure(size, now, overflow);
    if (overflow) {
        ++counters_.dropped;
        return false;
    }
    const bool reordered = impairment_.reorderPercent > 0 &&
                           std::uniform_real_distribution<double>(0, 100)(random_) < impairment_.reorderPercent;
    if (reordered) {
        release = sent;
    } else {
        // Jitter varies the delay but keeps the order, as a path without reordering does.
        release = std::max(sent + delayOf(), lastInOrder_);
        lastInOrder_ = release;
    }
    counters_.bytes += size;
    return true;
}

void ImpairedPath::sendFailed(size_t size) {
    counters_.bytes -= size;
    ++counters_.dropped;
}

bool ImpairedPath::lost() {
    return impairment_.lossPercent > 0 &&
           std::uniform_real_distribution<double>(0, 100)(random_) < impairment_.lossPercent;
}

// A link of the given rate sends one frame after the other; a frame that would wait longer
// than the queue holds is dropped, as a full router queue drops it.
RelayClock::time_point ImpairedPath::departure(size_t size, RelayClock::time_point now, bool& overflow) {
    if (impairment_.rateBitsPerSecond <= 0) return now;
    const RelayClock::time_point start = std::max(now, linkFreeAt_);
    if (start - now > fromMs(impairment_.queueMs)) {
        overflow = true;
        return now;
    }
    linkFreeAt_ = start + fromMs(1000.0 * 8.0 * double(size) / impairment_.rateBitsPerSecond);
    return linkFreeAt_;
}

RelayClock::duration ImpairedPath::delayOf() {
    double ms = impairment_.delayMs;
    if (impairment_.jitterMs > 0)
        ms += std::uniform_real_distribution<double>(-impairment_.jitterMs, impairment_.jitterMs)(random_);
    return fromMs(std::max(0.0, ms));
}

}  // namespace netns_test
