/*
 * Builds every JSON text the simulator sends to a client. It uses ordered_json, so members come
 * out in the order they are added. Each builder starts from typed(), adds fields read from a
 * Receiver or a ReceiverModel, and dumps the result to a string; descriptionMessage is the only
 * one without a "type" member. Tuner and device records travel as base64. Rates and offsets pass
 * through exactNumber, and frequencies are printed as whole-hertz text.
 */
#include "server_messages.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "hz_text.h"

namespace quorvan_sim {

using Json = nlohmann::ordered_json;

namespace {

Json typed(const char* type) {
    Json m;
    m["type"] = type;
    return m;
}

void addRecords(Json& m, const Receiver& r) {
    m["dev"] = encodeBase64(r.dev.data(), r.dev.size());
    m["a"] = encodeBase64(r.a.data(), r.a.size());
    // Record "b" is present only for two-tuner models.
    if (dualTuner(r.model)) m["b"] = encodeBase64(r.b.data(), r.b.size());
}

Json deviceEntry(const Receiver& r) {
    Json d;
    d["serial"] = r.model.serial;
    d["hwVer"] = r.model.hwVer;
    d["usb"] = {{"name", r.model.name}};
    d["busy"] = !r.users.empty();
    // "shared" is added only while the receiver has users, matching "busy".
    if (!r.users.empty()) d["shared"] = {{"running", r.running}, {"users", r.users.size()}};
    d["rates"] = r.model.rates;
    d["max_rate"] = r.model.maxRate;
    return d;
}

// Whole numbers as integers; any other value keeps every digit, so a rate such as
// 2 MHz / 7 reads back as exactly the rate delivered.
Json exactNumber(double v) {
    // 2000000.0 becomes the integer 2000000, while 2e6/7 ≈ 285714.2857 stays a double. The 9e15
    // bound keeps the cast inside the range where a double holds whole numbers exactly (below
    // 2^53).
    if (std::trunc(v) == v && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return v;
}

// Take the first range's start and the last range's end, so the ranges must be in ascending order.
// The HF+ gives 500 and 260000000.
double lowestHz(const ReceiverModel& m) { return m.ranges.empty() ? 0.0 : m.ranges.front().first; }
double highestHz(const ReceiverModel& m) { return m.ranges.empty() ? 0.0 : m.ranges.back().second; }

}  // namespace

std::string welcomeMessage(bool channels, int maxMargin) {
    Json m = typed("welcome");
    m["protocol"] = "quorvan-iq";
    m["version"] = 1;
    m["server"] = "quorvan-sim";
    // When channels are off, "features" is an empty array rather than being left out.
    m["features"] = channels ? Json::array({"channels"}) : Json::array();
    m["max_margin"] = maxMargin;
    return m.dump();
}

std::string devicesMessage(const std::vector<std::unique_ptr<Receiver>>& receivers) {
    Json list = Json::array();
    // Unplugged receivers are left out of the list, so they disappear for the client.
    for (const auto& r : receivers)
        if (!r->unplugged) list.push_back(deviceEntry(*r));
    Json m = typed("devices");
    m["devices"] = std::move(list);
    return m.dump();
}

std::string replyMessage(int64_t id, const std::string& fn, int err, const std::string& lastError,
                         const Receiver* records) {
    Json m = typed("reply");
    m["id"] = id;
    m["fn"] = fn;
    m["err"] = err;
    m["lastError"] = lastError;
    // A null pointer leaves the records out of the reply.
    if (records) addRecords(m, *records);
    return m.dump();
}

std::string paramsMessage(const Receiver& r) {
    Json m = typed("params");
    addRecords(m, r);
    return m.dump();
}

std::string controlMessage(const Receiver& r, int userId, bool may) {
    Json m = typed("control");
    m["you"] = r.controller == userId;
    m["may"] = may;
    m["running"] = r.running;
    // A controller id of 0 means nobody controls the receiver.
    m["controlled"] = r.controller != 0;
    m["users"] = r.users.size();
    return m.dump();
}

std::string eventMessage(int event, const std::string& serial) {
    Json m = typed("event");
    m["event"] = event;
    m["serial"] = serial;
    return m.dump();
}

std::string minMarginMessage(int applied, int best) {
    Json m = typed("min_margin");
    m["min_margin"] = applied;
    m["max_margin"] = best;
    return m.dump();
}

std::string infoMessage(const ReceiverModel& model) {
    Json m = typed("info");
    switch (model.family) {
        case GainFamily::kRtlsdr:
            m["rtlsdr"] = {{"gainsTenthDb", model.gainsTenthDb},
                           {"minHz", lowestHz(model)},
                           {"tunerMinHz", lowestHz(model)},
                           {"tunerMaxHz", highestHz(model)}};
            break;
        case GainFamily::kAirspy:
            m["airspy"] = {{"numGains", model.numGains}, {"tunerMinHz", lowestHz(model)}, {"tunerMaxHz", highestHz(model)}};
            break;
        case GainFamily::kAirspyHf:
            m["airspyhf"] = {{"attDb", model.attDb}};
            break;
        case GainFamily::kSdrplay:
            // SDRplay models send no "info", so an empty string is returned instead of a message.
            return {};
    }
    return m.dump();
}

std::string streamMessage(double sampleRate) {
    Json m = typed("stream");
    m["tuner"] = 0;
    m["sample_rate"] = exactNumber(sampleRate);
    return m.dump();
}

std::string chanMessage(const ChanAnnouncement& c) {
    Json m = typed("chan");
    m["tuner"] = 0;
    m["id"] = 0;
    // The frequency goes out as whole-hertz text, while the offsets and rates go through
    // exactNumber.
    m["rf_hz"] = formatHz(c.rfHz);
    m["centre_offset_hz"] = exactNumber(c.centreOffsetHz);
    // A move-only announcement gives the stream time at which the new offset applies; a full
    // announcement gives the rates and decimation instead.
    if (c.moveOnly) {
        m["at"] = c.atNs;
    } else {
        m["sample_rate"] = exactNumber(c.sampleRate);
        m["decimation"] = c.decimation;
        m["device_rate"] = exactNumber(c.deviceRate);
    }
    return m.dump();
}

std::string descriptionMessage(const std::string& ws, int maxMargin) {
    Json m;
    m["name"] = "quorvan-sim";
    m["ws"] = ws;
    m["max_margin"] = maxMargin;
    m["version"] = 1;
    return m.dump();
}

}  // namespace quorvan_sim
