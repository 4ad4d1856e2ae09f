#pragma once

#include <mutex>
#include <string>

namespace quorvan_sim {

class ConsoleCommands;

// The HTTP side's faults that the console may change while serving.
struct HttpPolicy {
    std::mutex mutex;
    int redirectCode = 0;  // 301, 302, 307 or 308: the description moves; 0 off
    int status = 0;        // non-zero: the description answers with this status
    std::string body;      // non-empty: the description's body is this text instead
    int upgradeDelayMs = 0;
    int fragmentBytes = 0; // non-zero: messages go out in frames this large

    // http-status, http-body, redirect, upgrade-delay and fragment.
    void addCommands(ConsoleCommands& console);
};

}  // namespace quorvan_sim
