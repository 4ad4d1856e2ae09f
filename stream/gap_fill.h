#pragma once

// How many zeros stand for the frames a gap in the server's timeline lost, when a recording
// keeps its length: counted at the rate the user asked for (a server's own rate is only its
// word), at most kLargestFillSeconds for one gap and no more than a budget for the whole run.

#include <cstdint>

namespace quorvan_net {

class GapFill {
public:
    static constexpr double kLargestFillSeconds = 60;

    // rate: frames a second, as asked for; budgetSeconds: the zeros of the whole run, at that rate.
    GapFill(double rate, double budgetSeconds);

    // The frames of zeros for a gap of `seconds` (any value: nonsense fills nothing); taken
    // from the budget.
    uint64_t take(double seconds);
    uint64_t budgetLeft() const { return budgetLeft_; }

    // round(seconds * rate) as a count: 0 for nothing sensible, at most 2^62.
    static uint64_t framesIn(double seconds, double rate);

private:
    double rate_;
    uint64_t budgetLeft_;
};

}  // namespace quorvan_net
