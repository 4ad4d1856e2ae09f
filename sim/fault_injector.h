#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quorvan_sim {

class ConsoleCommands;

// Faults the operator orders from the console, taken packet by packet by the receivers'
// threads: every counter is consumed once, whichever receiver comes first.
class FaultInjector {
public:
    // stall, corrupt, truncate, escape and close-after.
    void addCommands(ConsoleCommands& console);

    // Milliseconds the next block waits for (0: none); asked once.
    int takeStall() { return stallMs_.exchange(0); }
    // The next packet goes out with raw (escape) bodies.
    bool takeEscape() { return takeOne(escapeNext_); }

    struct Damage {
        bool corrupted = false;
        bool truncated = false;
    };
    // Breaks a binary message (prefix and packet) as ordered.
    Damage damage(std::vector<uint8_t>& message);
    // Counts one packet about to be sent; true when the connection is to drop after it.
    bool lastBeforeDrop();

private:
    static bool takeOne(std::atomic<int>& counter);

    std::atomic<int> corruptNext_{0};
    std::atomic<int> truncateNext_{0};
    std::atomic<int> escapeNext_{0};
    std::atomic<int> closeAfter_{-1};
    std::atomic<int> stallMs_{0};
};

}  // namespace quorvan_sim
