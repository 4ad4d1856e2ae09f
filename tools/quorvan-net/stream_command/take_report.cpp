/*
 * Turns the server's answers to a "take" command into one report each, as text and as JSON. Each
 * answer is reported as granted, needing a token, or refused.
 */
#include "stream_command/take_report.h"

#include "json_writer.h"
#include "net/clean_text.h"

namespace stream_control {

namespace {

// A listener without a token, on a server that keeps control for those with one.
bool needsToken(const quorvan_net::ClientStatus& status, const quorvan_net::ServerLink& link) {
    // True only when no token is held locally and the server has said that control is known and
    // not open to this client.
    return link.token.empty() && status.controlKnown && !status.mayTakeControl;
}

std::string refusalReason(const quorvan_net::ClientStatus& status) {
    if (!status.takeRefusal.empty()) return quorvan_net::cleanText(status.takeRefusal);
    return status.controlled && !status.inControl ? "another user controls" : "no reason given";
}

}  // namespace

bool takeReport(const quorvan_net::ClientStatus& status, const quorvan_net::ServerLink& link, uint64_t& seen,
                TakeReport& report) {
    if (status.takeAnswers == seen) return false;
    seen = status.takeAnswers;
    if (status.takeGranted) {
        report = {"control: taken", tool_json::Object().add("take", "taken").text()};
    } else if (needsToken(status, link)) {
        std::string example = quorvan_net::linkText(link);
        // Example: a link text without a trailing slash gets "/#token=..." appended; one ending in
        // '/' gets only "#token=...".
        example += (example.empty() || example.back() != '/' ? "/" : "") + std::string("#token=...");
        report = {"control: take needs the link with its token (" + example + ")",
                  tool_json::Object().add("take", "needs_token").add("link", example).text()};
    } else {
        const std::string reason = refusalReason(status);
        report = {"control: refused: " + reason, tool_json::Object().add("take", "refused").add("reason", reason).text()};
    }
    return true;
}

}  // namespace stream_control
