#pragma once

// Reading a command's arguments against its option table, and what a command does when
// they do not make a run: help on standard output, or the reason and the usage on
// standard error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "args/exit_status.h"
#include "args/options.h"

namespace args {

enum class Outcome { kRun, kHelp, kUsageError };

// The arguments that are no option (a link, a file).
struct Operands {
    // False with `error` set refuses one. Without it the command takes none.
    std::function<bool(char* argument, std::string& error)> take;
    bool dashAllowed = false;  // "-" (standard input or output) is one, not an unknown option
};

// The first operand into `into`; a second one is refused ("one URL only" for `what` "URL").
Operands single(std::string& into, const std::string& what, bool dashAllowed = false);

// Goes through the arguments in order. --help or -h where an option may stand asks for
// help, also after a mistake. Otherwise the first mistake is the error: an unknown option
// (named), a missing value or one the option cannot use (never echoed: a misplaced link
// would show its token), or an operand refused. Every argument is still handed on after a
// mistake, so that each link gets scrubbed.
Outcome parse(int argc, char** argv, const std::vector<Option>& options, const Operands& operands,
              std::string& error);

// Sets `error` and gives kUsageError, for what a command checks after parsing.
Outcome refuse(std::string& error, const std::string& text);

// Writes a page that was asked for to standard output: kSuccess, or kFailure (said on
// standard error) when it could not be written.
ExitStatus printPage(const std::string& text);

// What a command says about its use: the whole page when asked, the synopsis under a mistake.
struct Usage {
    std::string page;
    std::string brief;
};

// Reads a command's arguments with `read`. When they make no run: the page on standard
// output when asked for, else the usage error with the brief usage, and the exit status
// to end with.
std::optional<ExitStatus> endsHere(const char* command, const Usage& usage,
                                   const std::function<Outcome(std::string& error)>& read);

}  // namespace args
