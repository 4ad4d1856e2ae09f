#include "probe_report.h"

#include <cstdio>

#include "json_writer.h"

namespace probe_report {

using quorvan_net::Receiver;
using quorvan_net::ServerInfo;

const char* receiverKind(int hwVer) {
    switch (hwVer) {
    case 1: return "RSP1";
    case 2: return "RSP2";
    case 3: return "RSPduo";
    case 4: return "RSPdx";
    case 6: return "RSP1B";
    case 7: return "RSPdx R2";
    case 255: return "RSP1A";
    case 129: return "RTL-SDR";
    case 130: return "Airspy HF+";
    default: return "other";
    }
}

std::string rateText(double samplesPerSecond) {
    char buffer[48];
    if (samplesPerSecond >= 1e6)
        std::snprintf(buffer, sizeof buffer, "%g MS/s", samplesPerSecond / 1e6);
    else
        std::snprintf(buffer, sizeof buffer, "%g kS/s", samplesPerSecond / 1e3);
    return buffer;
}

const char* usageText(const Receiver& receiver) {
    if (receiver.shared) return receiver.running ? "shared, running" : "shared, stopped";
    return receiver.inUse ? "in use" : "free";
}

std::string serialList(const std::vector<Receiver>& receivers) {
    std::string list;
    for (const Receiver& r : receivers) list += (list.empty() ? "" : ", ") + r.serial;
    return list.empty() ? "none" : list;
}

namespace {

std::string marginText(int maxMargin) { return maxMargin == 0 ? "lossless" : std::to_string(maxMargin) + " dB"; }

std::string receiverText(const Receiver& r) {
    std::string line = "  " + r.serial + "  " + receiverKind(r.hwVer);
    if (r.hwVer != 0 && std::string(receiverKind(r.hwVer)) == "other")
        line += " (hwVer " + std::to_string(r.hwVer) + ")";
    if (!r.name.empty()) line += "  \"" + r.name + "\"";
    line += std::string("  ") + usageText(r);
    if (r.dualTuner) line += ", two tuners";
    line += "\n    rates:";
    if (r.rates.empty()) line += " none listed";
    for (size_t i = 0; i < r.rates.size(); ++i) line += (i ? ", " : " ") + rateText(r.rates[i]);
    if (r.maxRate > 0) line += "; up to " + rateText(r.maxRate);
    return line + "\n";
}

std::string receiverJson(const Receiver& r) {
    return tool_json::Object()
        .add("serial", r.serial)
        .add("name", r.name)
        .add("hw_ver", r.hwVer)
        .add("kind", receiverKind(r.hwVer))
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
    out += "best quality: " + marginText(info.maxMargin) + "\n";
    out += "receivers: " + std::to_string(info.receivers.size()) + "\n";
    for (const Receiver& r : info.receivers) out += receiverText(r);
    return out;
}

std::string json(const std::string& server, const ServerInfo& info) {
    std::vector<std::string> receivers;
    for (const Receiver& r : info.receivers) receivers.push_back(receiverJson(r));
    return tool_json::Object()
        .add("server", server)
        .add("channels", info.channels)
        .add("max_margin", info.maxMargin)
        .addRaw("receivers", tool_json::array(receivers))
        .text();
}

}  // namespace probe_report
