#pragma once

#include <functional>
#include <map>
#include <string>

#include "whole_number.h"

namespace quorvan_sim {

// Counts, ids and milliseconds on the console.
constexpr int kConsoleNumberMax = 100000000;

// One console line: the command's name and the rest of the line (one space dropped).
struct ConsoleLine {
    std::string name;
    std::string rest;

    // The first word of the rest, for commands that take one argument.
    std::string firstWord() const;
};

ConsoleLine splitConsoleLine(const std::string& line);

// The operator's commands of the hub and the HTTP front, one table: each answers with one
// line beginning with "ok" or "error". Handlers take the locks they need.
class ConsoleCommands {
public:
    using Handler = std::function<std::string(const ConsoleLine&)>;

    void add(const std::string& name, Handler handler);
    std::string run(const std::string& line) const;

private:
    std::map<std::string, Handler> handlers_;
};

}  // namespace quorvan_sim
