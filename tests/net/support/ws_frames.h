#pragma once

#include <cstdint>
#include <string>

#include "common/ws_upgrade_answer.h"

namespace net_test {

// The 101 answer to an upgrade request, with the accept value its key asks for.
using test_common::upgradeAnswerTo;

// A frame as a server would write it; masked only when asked.
std::string serverFrame(int opcode, const std::string& payload, bool fin = true, bool masked = false);

struct ClientFrame {
    bool complete = false;
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    int lengthForm = 0;  // 7, 16 or 64: how the length was written
    std::string payload;  // unmasked
};

// Reads one frame the client sent (bounded wait).
ClientFrame readClientFrame(int fd, int timeoutMs = 5000);

}  // namespace net_test
