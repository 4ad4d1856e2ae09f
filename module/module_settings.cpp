#include "module/module_config.h"
#include "module/quorvan_net_source_module.h"
#include "net/url.h"
#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"

namespace quorvan_module {

namespace {

// Hand-edited files may hold any type: a member of another type counts as missing.
std::string readString(const json& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int readInt(const json& obj, const char* key, int fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

double readDouble(const json& obj, const char* key, double fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

bool readBool(const json& obj, const char* key, bool fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The member `key` of `obj` when both are objects, else null.
const json* objectMember(const json& obj, const std::string& key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? &*it : nullptr;
}

int normalisedMargin(int margin) {
    return quorvan_net::isQualityMargin(margin) ? margin : 10;
}

}  // namespace

void QuorvanNetSourceModule::loadServerPrefs() {
    const quorvan_net::ServerLink link = quorvan_net::parseServerLink(address);
    serverKey = link.valid() ? quorvan_net::linkText(link) : std::string();

    token.clear();
    pin.clear();
    serial.clear();
    lna = 0;
    grdb = 40;
    rate = quorvan_net::kDefaultRate;
    narrowRate = 0;
    tuner = 1;
    margin = 10;
    agc = true;
    serverInfo = quorvan_net::ServerInfo();
    connected = false;
    errorText.clear();
    certFingerprint.clear();

    if (!serverKey.empty()) {
        config.acquire();
        const json* servers = objectMember(config.conf, "servers");
        const json* found = servers != nullptr ? objectMember(*servers, serverKey) : nullptr;
        if (found != nullptr) {
            const json& entry = *found;
            token = readString(entry, "token", "");
            pin = readString(entry, "pin", "");
            serial = readString(entry, "serial", "");
            tuner = std::min(2, std::max(1, readInt(entry, "tuner", 1)));
            rate = readDouble(entry, "rate", quorvan_net::kDefaultRate);
            narrowRate = readDouble(entry, "narrowRate", 0);
            margin = normalisedMargin(readInt(entry, "margin", 10));
            lna = readInt(entry, "lna", 0);
            grdb = readInt(entry, "grdb", 40);
            agc = readBool(entry, "agc", true);
        }
        config.release(false);
    }

    rebuildRateList();
    if (selected && !running) reportRate(effectiveRate());
}

void QuorvanNetSourceModule::saveServerPrefs() {
    if (serverKey.empty()) return;
    config.acquire();
    if (!config.conf.is_object()) config.conf = json::object();
    if (!config.conf["servers"].is_object()) config.conf["servers"] = json::object();
    json& entry = config.conf["servers"][serverKey];
    if (!entry.is_object()) entry = json::object();
    entry["token"] = token;
    entry["pin"] = pin;
    entry["serial"] = serial;
    entry["tuner"] = tuner;
    entry["rate"] = rate;
    entry["narrowRate"] = narrowRate;
    entry["margin"] = margin;
    entry["lna"] = lna;
    entry["grdb"] = grdb;
    entry["agc"] = agc;
    config.conf["server"] = serverKey;
    config.release(true);
}

}  // namespace quorvan_module
