/*
 * Holds fault counters that console commands set and the packet senders consume atomically.
 * takeOne lets one caller decrement a positive counter; damage applies corrupt and truncate orders
 * to one binary message; lastBeforeDrop counts close-after down to the packet after which the
 * connection drops. The stall order is read and reset in one exchange.
 */
#include "fault_injector.h"

#include <algorithm>
#include <string>

#include "console_commands.h"
#include "protocol/binary_prefix.h"

namespace quorvan_sim {

// A failed weak compare-exchange reloads v, so the loop retries until it decrements a
// still-positive value or sees zero; two threads racing on a count of 1 get one true between them.
bool FaultInjector::takeOne(std::atomic<int>& counter) {
    int v = counter.load();
    while (v > 0)
        if (counter.compare_exchange_weak(v, v - 1)) return true;
    return false;
}

FaultInjector::Damage FaultInjector::damage(std::vector<uint8_t>& message) {
    Damage done;
    // A message starting with the channel prefix has two prefix bytes before the packet, any other
    // message one.
    const size_t prefix = message[0] == quorvan_net::kChannelPrefix ? 2 : 1;
    if (takeOne(corruptNext_) && message.size() > prefix + 5) {
        // The packet's magic: a corruption the client detects for certain.
        message[prefix == 2 ? prefix + 5 : prefix] ^= 0xff;
        done.corrupted = true;
    }
    if (takeOne(truncateNext_)) {
        // Halving keeps at least the prefix plus one byte: a 3-byte plain message becomes 2 bytes,
        // not 1.
        message.resize(std::max(prefix + 1, message.size() / 2));
        done.truncated = true;
    }
    return done;
}

bool FaultInjector::lastBeforeDrop() {
    // Counted before sending, so that a packet already on its way when the command
    // arrived is not one of the N.
    int left = closeAfter_.load();
    while (left > 0 && !closeAfter_.compare_exchange_weak(left, left - 1)) {
    }
    // left is the value before this decrement, so only the caller that took it from 1 to 0 reports
    // the drop; resetting to -1 stops later packets from counting.
    if (left != 1) return false;
    closeAfter_ = -1;
    return true;
}

void FaultInjector::addCommands(ConsoleCommands& console) {
    auto counter = [&console](const char* name, auto apply) {
        console.add(name, [name, apply](const ConsoleLine& line) {
            int n = 0;
            if (!parseWholeNumber(line.firstWord(), 0, kConsoleNumberMax, n))
                return "error " + std::string(name) + ": a number is expected";
            apply(n);
            return "ok " + std::string(name) + " " + std::to_string(n);
        });
    };
    counter("stall", [this](int n) { stallMs_ = n; });
    counter("corrupt", [this](int n) { corruptNext_ = n; });
    counter("truncate", [this](int n) { truncateNext_ = n; });
    counter("escape", [this](int n) { escapeNext_ = n; });
    // Zero disables a pending drop by storing -1, the idle value that lastBeforeDrop never
    // decrements.
    counter("close-after", [this](int n) { closeAfter_ = n > 0 ? n : -1; });
}

}  // namespace quorvan_sim
