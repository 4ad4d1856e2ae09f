// The stream timeline, its watch and the gap fill on arbitrary timestamps, rates and frame
// counts: no overflow (UBSan), no gap beyond the largest, and no fill beyond its caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream/gap_fill.h"
#include "stream/timeline.h"
#include "stream/timeline_watch.h"

namespace {

using namespace quorvan_net;

// Takes fixed-size values from the input; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    template <class T>
    T take() {
        T value{};
        const size_t n = sizeof(T) < size_ - pos_ ? sizeof(T) : size_ - pos_;
        if (n > 0) std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Every gap one fill takes: within a gap's cap and, all together, within the budget.
struct FillCheck {
    FillCheck(double rate, double budgetSeconds)
        : fill(rate, budgetSeconds),
          perGap(GapFill::framesIn(GapFill::kLargestFillSeconds, rate)),
          budget(GapFill::framesIn(budgetSeconds, rate)) {}

    void take(double seconds) {
        const uint64_t frames = fill.take(seconds);
        if (frames > perGap) std::abort();
        total += frames;
        if (total > budget || fill.budgetLeft() != budget - total) std::abort();
    }

    GapFill fill;
    uint64_t perGap;
    uint64_t budget;
    uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const double fillRate = in.take<double>();
    FillCheck check(fillRate, in.take<double>());
    StreamTimeline timeline;
    int64_t localNs = 0;
    TimelineReports reports;
    reports.gap = [&check](const StreamGap& gap) {
        if (gap.frames > StreamTimeline::kLargestGapFrames) std::abort();
        check.take(gap.seconds);
    };
    TimelineWatch watch(std::move(reports), [&localNs] { return localNs; });
    for (int step = 0; step < 4096 && !in.empty(); ++step) {
        switch (in.take<uint8_t>() % 6) {
            case 0: {
                const int64_t timestampNs = in.take<int64_t>();
                const double rate = in.take<double>();
                const StreamTimeline::Result r = timeline.packet(timestampNs, rate, in.take<uint64_t>());
                if (r.step == StreamTimeline::Step::kGap) {
                    if (r.frames > StreamTimeline::kLargestGapFrames) std::abort();
                    check.take(static_cast<double>(r.frames) / rate);
                } else if (r.frames != 0) {
                    std::abort();
                }
                break;
            }
            case 1: timeline.expectRate(in.take<double>()); break;
            case 2: timeline.forget(); break;
            case 3: {
                const auto kind = in.take<uint8_t>() % 2 ? TimelineWatch::Kind::kChannel : TimelineWatch::Kind::kFullBand;
                watch.format(kind, in.take<double>());
                break;
            }
            case 4: {
                const auto kind = in.take<uint8_t>() % 2 ? TimelineWatch::Kind::kChannel : TimelineWatch::Kind::kFullBand;
                localNs = in.take<int64_t>();
                const int64_t timestampNs = in.take<int64_t>();
                const int32_t headerRate = in.take<int32_t>();
                watch.packet(kind, timestampNs, headerRate, in.take<uint64_t>());
                break;
            }
            default: check.take(in.take<double>()); break;
        }
    }
    return 0;
}
