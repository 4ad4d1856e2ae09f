#pragma once

// The one place a failure becomes the text a user reads, in the menu as in the tool.

#include <string>

#include "net/net_error.h"

namespace quorvan_net {

// Where the text is shown: a probe's answer, or a stream's status line.
enum class ErrorSetting { kProbe, kStream };

// Close codes get their own words ("Blocked by the server", "The server is full…"); every
// other failure shows its own message. Failures carry the server's words (reasons, refusals,
// certificate names), so the text is cleaned for a terminal or a log.
std::string userErrorText(const NetError& error, ErrorSetting where);

}  // namespace quorvan_net
