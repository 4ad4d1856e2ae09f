#pragma once

// Server links given on the command line: parsed once, shown only without their token,
// and scrubbed from the process's arguments so that `ps` cannot show the token.

#include <string>

#include "args/command_line.h"
#include "net/url.h"

namespace link_argument {

// Overwrites the query and fragment of a link argument (where a token travels) in place.
void scrub(char* argument);

// Parses `argument` as a server link and scrubs it; false (nothing printed) when it is not
// one, with `problem` saying why.
bool take(char* argument, quorvan_net::ServerLink& link);
bool take(char* argument, quorvan_net::ServerLink& link, std::string& problem);

// "invalid server link: no host": names the fault, never echoes the text.
std::string invalidText(const std::string& problem);

// A command's one LINK: taken into `link` (`given` says it came); a second one is scrubbed
// and refused.
args::Operands operand(quorvan_net::ServerLink& link, bool& given);

}  // namespace link_argument
