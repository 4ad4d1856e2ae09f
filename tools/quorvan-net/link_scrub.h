#pragma once

// A pasted link or URL carries its token in its query or fragment: wiped from the process's
// arguments once read, so that `ps` and /proc/PID/cmdline cannot show it.

#include <string>

#include "args/command_line.h"

namespace link_argument {

// Overwrites the query and fragment of a link argument (where a token travels) in place.
void scrub(char* argument);

// As args::single, scrubbing the argument once copied: for URLs whose query and fragment the
// command does not use.
args::Operands scrubbedSingle(std::string& into, const std::string& what);

}  // namespace link_argument
