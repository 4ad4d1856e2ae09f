#pragma once

// The relay's command lines, as the tests write them on its standard input:
//   [up|down] delay MS | jitter MS | loss PERCENT | reorder PERCENT | rate RATE|off |
//             queue MS | blackhole on|off ...   (several pairs may share a line)
//   [up|down] clear        every impairment off
//   stats                  frames, bytes, drops and TCP openings per direction
//   quit
// "up" is the client's direction towards the server, "down" the way back; without either a
// line applies to both. RATE is a number with bit, kbit, mbit or gbit (per second).

#include <optional>
#include <string>

#include "impairment.h"

namespace netns_test {

// The fields a line names; the others stay as they are.
struct ImpairmentChange {
    std::optional<double> delayMs, jitterMs, lossPercent, reorderPercent, rateBitsPerSecond, queueMs;
    std::optional<bool> blackhole;
    bool clear = false;

    void applyTo(Impairment& impairment) const;
};

struct RelayCommand {
    enum class Kind { kChange, kStats, kQuit };
    Kind kind = Kind::kChange;
    bool up = true;
    bool down = true;
    ImpairmentChange change;
};

// False with `error` set when the line is not a command.
bool parseRelayCommand(const std::string& line, RelayCommand& command, std::string& error);

// "8mbit" → 8e6; false when it is not a rate.
bool parseRate(const std::string& text, double& bitsPerSecond);

}  // namespace netns_test
