#pragma once

// The texts the source menu shows, computed without the host so they can be checked alone.

#include <string>
#include <utility>
#include <vector>

#include "protocol/server_info.h"

namespace quorvan_ui {

// "RSPdx 1234 (in use)": name (or "Receiver"), serial, and how it is being used.
std::string receiverLabel(const quorvan_net::Receiver& receiver);
// "2.048 MS/s", "250 kS/s".
std::string rateLabel(double rate);
// "lossless" or "20 dB".
std::string marginText(int margin);
// " (2 other users)" for three users; empty when alone.
std::string usersText(int users);
// A colon-separated fingerprint as two lines of 16 bytes, the colon between them left out.
std::pair<std::string, std::string> fingerprintLines(const std::string& fingerprint);
// Under a listener's status when the link has no token.
constexpr const char* kTakeControlHint = "To take control, paste the link with its token (...#token=...)";
// What is wrong with what the Server field holds ("no host"); "" when it is empty or an
// address. Never shows the text itself.
std::string addressProblemText(const std::string& typed);
// The amber lines under a settings file that cannot be made private (`problem` says why);
// none while the settings are saved.
std::vector<std::string> settingsWarningLines(const std::string& problem);
// The host's combo format: each item NUL-ended, one more NUL at the end.
std::string comboItems(const std::vector<std::string>& items);

}  // namespace quorvan_ui
