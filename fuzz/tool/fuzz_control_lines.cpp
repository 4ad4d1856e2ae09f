/*
 * Splits the input into two appended halves, so a line may straddle the join, then checks every
 * complete line and any unterminated rest. A refused line must carry an error text. A parsed
 * command other than kNone must read back from describe() as an equal command. A tune must have a
 * positive frequency, and a margin must pass isQualityMargin.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/quality_margins.h"
#include "stream_command/stream_control.h"

namespace {

// Equality here covers only the kind, the frequency, the three gain fields and the margin; a field
// added to Command is not compared unless it is listed here.
bool same(const stream_control::Command& a, const stream_control::Command& b) {
    return a.kind == b.kind && a.frequency == b.frequency && a.gains.lnaState == b.gains.lnaState &&
           a.gains.gainReduction == b.gains.gainReduction && a.gains.agc == b.gains.agc && a.margin == b.margin;
}

}  // namespace

// Standard input of `quorvan-net stream --control-stdin`, in arbitrary pieces: every command
// read back from its own description is the same command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    stream_control::LineSplitter splitter;
    // An odd size puts the extra byte in the second piece: size 5 appends 2 bytes, then 3.
    const size_t half = size / 2;
    splitter.append(reinterpret_cast<const char*>(data), half);
    splitter.append(reinterpret_cast<const char*>(data) + half, size - half);
    std::string line;
    auto check = [](const std::string& text) {
        stream_control::Command command, again;
        std::string error;
        if (!stream_control::parseLine(text, command, error)) {
            // A refusal with no error text to show counts as a failure.
            if (error.empty()) std::abort();
            return;
        }
        // kNone commands are not read back.
        if (command.kind == stream_control::Command::Kind::kNone) return;
        if (!stream_control::parseLine(stream_control::describe(command), again, error) || !same(command, again))
            std::abort();
        if (command.kind == stream_control::Command::Kind::kTune && !(command.frequency > 0)) std::abort();
        if (command.kind == stream_control::Command::Kind::kMargin && !quorvan_net::isQualityMargin(command.margin))
            std::abort();
    };
    while (splitter.next(line)) check(line);
    // Text after the last separator is checked as a line too, so input with no line end is still
    // parsed.
    if (splitter.rest(line)) check(line);
    return 0;
}
