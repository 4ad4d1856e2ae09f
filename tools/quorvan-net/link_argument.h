#pragma once

// Server links given on the command line: parsed once, shown only without their token,
// and scrubbed from the process's arguments so that `ps` cannot show the token.

#include <string>

#include "args/command_line.h"
#include "link_scrub.h"
#include "net/url.h"

namespace link_argument {

// A token for a link without one, from the environment.
inline constexpr const char* kTokenVariable = "QUORVAN_TOKEN";

// Parses `argument` as a server link and scrubs it; false (nothing printed) when it is not
// one, with `problem` saying why.
bool take(char* argument, quorvan_net::ServerLink& link);
bool take(char* argument, quorvan_net::ServerLink& link, std::string& problem);

// "invalid server link: no host": names the fault, never echoes the text.
std::string invalidText(const std::string& problem);

// A command's one LINK: taken into `link` (`given` says it came); a second one is scrubbed
// and refused.
args::Operands operand(quorvan_net::ServerLink& link, bool& given);

// --token-file PATH: where completeToken reads the token from.
args::Option tokenFileOption(std::string& path);

// Gives `link` the token of `tokenFile` (a private file) or of QUORVAN_TOKEN. The file and a
// link with its own #token= together are a mistake; the file wins over the environment, which
// serves only a link without a token. False with `error` set for the mistake or a refused file.
bool completeToken(quorvan_net::ServerLink& link, const std::string& tokenFile, std::string& error);

}  // namespace link_argument
