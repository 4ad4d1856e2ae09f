/*
 * Turns what a probe learned into output. text writes a header (server, narrow channels, best
 * quality, receiver count) followed by two lines per receiver. json writes one object whose
 * receivers array holds one object per receiver. In both forms the serials and names the server
 * sent pass through cleanText first.
 */
#include "probe_report.h"

#include "client/receiver_check.h"
#include "json_writer.h"
#include "net/clean_text.h"
#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"
#include "protocol/receiver_kinds.h"

namespace probe_report {

using quorvan_net::rateText;
using quorvan_net::Receiver;
using quorvan_net::receiverKindName;
using quorvan_net::ServerInfo;

const char* usageText(const Receiver& receiver) {
    // A shared receiver is described by whether it runs and any other by whether it is in use, so
    // inUse is never read for a shared one.
    if (receiver.shared) return receiver.running ? "shared, running" : "shared, stopped";
    return receiver.inUse ? "in use" : "free";
}

std::string serialList(const std::vector<Receiver>& receivers) { return receiver_check::serialList(receivers); }

namespace {

using quorvan_net::cleanText;

std::string receiverText(const Receiver& r) {
    std::string line = "  " + cleanText(r.serial) + "  " + receiverKindName(r.hwVer);
    // An hwVer with no known kind also shows its number, e.g. " (hwVer 7)"; an hwVer of 0 never
    // does.
    if (r.hwVer != 0 && !quorvan_net::findReceiverKind(r.hwVer))
        line += " (hwVer " + std::to_string(r.hwVer) + ")";
    if (!r.name.empty()) line += "  \"" + cleanText(r.name) + "\"";
    line += std::string("  ") + usageText(r);
    if (r.dualTuner) line += ", two tuners";
    line += "\n    rates:";
    if (r.rates.empty()) line += " none listed";
    // The first rate follows a space and each later one follows ", ", giving one line such as
    // "rates: A, B".
    for (size_t i = 0; i < r.rates.size(); ++i) line += (i ? ", " : " ") + rateText(r.rates[i]);
    // The upper limit is shown only when it is positive.
    if (r.maxRate > 0) line += "; up to " + rateText(r.maxRate);
    return line + "\n";
}

// Every field is present even when empty or zero; rates is an array of raw numbers, not the
// rateText strings.
std::string receiverJson(const Receiver& r) {
    return tool_json::Object()
        .add("serial", cleanText(r.serial))
        .add("name", cleanText(r.name))
        .add("hw_ver", r.hwVer)
        .add("kind", receiverKindName(r.hwVer))
        .add("dual_tuner", r.dualTuner)
        .add("in_use", r.inUse)
        .add("shared", r.shared)
        .add("running", r.running)
        .addRaw("rates", tool_json::numberArray(r.rates))
        .add("max_rate", r.maxRate)
        .text();
}

}  // namespace

std::string text(const std::string& server, const ServerInfo& info) {
    std::string out = "server: " + server + "\n";
    out += std::string("narrow channels: ") + (info.channels ? "offered" : "not offered") + "\n";
    out += "best quality: " + quorvan_net::marginText(info.maxMargin) + "\n";
    out += "receivers: " + std::to_string(info.receivers.size()) + "\n";
    for (const Receiver& r : info.receivers) out += receiverText(r);
    return out;
}

std::string json(const std::string& server, const ServerInfo& info) {
    std::vector<std::string> receivers;
    // Each receiver's object is already JSON text, so the list is added raw and is not quoted a
    // second time.
    for (const Receiver& r : info.receivers) receivers.push_back(receiverJson(r));
    return tool_json::Object()
        .add("server", server)
        .add("channels", info.channels)
        .add("max_margin", info.maxMargin)
        .addRaw("receivers", tool_json::array(receivers))
        .text();
}

}  // namespace probe_report
