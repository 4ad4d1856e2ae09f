// Status texts that carry numbers.

#include <string>

#include "client/session.h"

namespace quorvan_net {
namespace session_text {

// The capitalised form is the whole streaming status; watchSilence shows it only for one second or
// more.
std::string silenceWarning(int seconds) { return "No data from the server for " + std::to_string(seconds) + " s"; }

// Lowercase: it is the text of the NetError thrown once the silence passes its limit.
std::string silenceLoss(int seconds) { return "no data from the server for " + std::to_string(seconds) + " s"; }

// Example: ("timeout", 3, 2) gives "Connection lost (timeout); trying again in 3 s (attempt 2)".
std::string retryWait(const std::string& reason, int seconds, int attempt) {
    return "Connection lost (" + reason + "); trying again in " + std::to_string(seconds) + " s (attempt " +
           std::to_string(attempt) + ")";
}

}  // namespace session_text
}  // namespace quorvan_net
