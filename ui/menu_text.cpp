#include "ui/menu_text.h"

#include "net/clean_text.h"
#include "net/url.h"
#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"

namespace quorvan_ui {

// The server's words: a NUL in them would add a combo item of its own, a line break a line.
std::string receiverLabel(const quorvan_net::Receiver& receiver) {
    std::string label = receiver.name.empty() ? "Receiver" : quorvan_net::cleanText(receiver.name);
    label += " " + quorvan_net::cleanText(receiver.serial);
    if (receiver.inUse) {
        label += " (in use)";
    } else if (receiver.shared && receiver.running) {
        label += " (shared, running)";
    } else if (receiver.shared) {
        label += " (shared)";
    }
    return label;
}

std::string rateLabel(double rate) { return quorvan_net::rateText(rate); }

std::string marginText(int margin) { return quorvan_net::marginText(margin); }

std::string usersText(int users) {
    if (users < 2) return "";
    return " (" + std::to_string(users - 1) + (users == 2 ? " other user)" : " other users)");
}

std::pair<std::string, std::string> fingerprintLines(const std::string& fingerprint) {
    constexpr size_t kFirstLine = 47;   // 16 bytes as "AA:" pairs without the last colon
    constexpr size_t kSecondLine = 48;  // past that colon
    std::pair<std::string, std::string> lines{fingerprint.substr(0, kFirstLine), ""};
    if (fingerprint.size() > kSecondLine) lines.second = fingerprint.substr(kSecondLine);
    return lines;
}

std::string addressProblemText(const std::string& typed) {
    if (quorvan_net::trim(typed).empty()) return "";
    // The menu goes by the parser: the strict reading's extra slips are no fault here.
    if (quorvan_net::parseServerLink(typed).valid()) return "";
    return quorvan_net::serverLinkProblem(typed);
}

std::string comboItems(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += item;
        text += '\0';
    }
    text += '\0';
    return text;
}

std::vector<std::string> settingsWarningLines(const std::string& problem) {
    if (problem.empty()) return {};
    return {"Settings and tokens are kept for this session only:", problem};
}

}  // namespace quorvan_ui
