#pragma once

// Commands read from standard input while a stream runs, one a line:
//   tune HZ | gains LNA GRDB on|off | margin M | take | stop
// Blank lines and lines beginning with '#' are ignored.

#include <string>

#include "protocol/client_types.h"

namespace stream_control {

// LNA state and gain reduction bounds wide enough for every receiver family; the server
// refuses what its receiver cannot do.
constexpr int kMaxGainSetting = 99;

// The quality margins a stream may ask for, smallest first: "0|10|13|16|20|26".
std::string marginChoices();
// One of those margins.
bool readMargin(const std::string& text, int& margin);

struct Command {
    enum class Kind { kNone, kTune, kGains, kMargin, kTake, kStop };
    Kind kind = Kind::kNone;
    double frequency = 0;
    quorvan_net::Gains gains;
    int margin = 0;
};

// false with a message in `error` for a line that is not a command; kNone for blank lines.
bool parseLine(const std::string& line, Command& command, std::string& error);

// "tune 100300000", "gains 2 35 off", "margin 13", "take", "stop".
std::string describe(const Command& command);

// "on"/"off" (also "1"/"0").
bool parseAgc(const std::string& word, int& agc);

// Gathers bytes read in arbitrary pieces into whole lines.
class LineSplitter {
public:
    void append(const char* data, size_t size) { pending_.append(data, size); }
    // The next whole line without its end ("\n" or "\r\n"); false when none is complete.
    bool next(std::string& line);
    // What is left without a line end (after the input ended).
    bool rest(std::string& line);

private:
    std::string pending_;
};

}  // namespace stream_control
