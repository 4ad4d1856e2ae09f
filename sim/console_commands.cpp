/*
 * Splits a console line into a command name and the rest, then runs the handler registered under
 * that name, or answers with an error for an unknown name.
 */
#include "console_commands.h"

#include <sstream>

namespace quorvan_sim {

std::string ConsoleLine::firstWord() const {
    std::istringstream in(rest);
    std::string word;
    in >> word;
    return word;
}

ConsoleLine splitConsoleLine(const std::string& line) {
    ConsoleLine parsed;
    std::istringstream in(line);
    in >> parsed.name;
    std::getline(in, parsed.rest);
    // getline keeps the space that followed the name. Only that one space is dropped, so any
    // further spacing in the arguments survives.
    if (!parsed.rest.empty() && parsed.rest[0] == ' ') parsed.rest.erase(0, 1);
    return parsed;
}

// Adding a name that is already registered replaces its handler.
void ConsoleCommands::add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

std::string ConsoleCommands::run(const std::string& line) const {
    const ConsoleLine parsed = splitConsoleLine(line);
    auto it = handlers_.find(parsed.name);
    // A blank line gives an empty name, which is reported as unknown unless a handler was added
    // under "".
    if (it == handlers_.end()) return "error unknown command: " + parsed.name;
    return it->second(parsed);
}

}  // namespace quorvan_sim
