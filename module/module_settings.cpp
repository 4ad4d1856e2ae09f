/*
 * Reads and writes the plug-in's settings document in the shared ConfigManager `config`:
 * per-server choices under "servers" by key, the last server under "server", and "dcRemove" at the
 * top. Every access sits between config.acquire() and release(), which gets true only after a
 * change, and each writer then calls saveSettingsFile(). Reading is forgiving: missing or wrongly
 * typed members take a new ServerPrefs' values, and a loaded pin passes through checkSavedPin.
 */
#include "module/module_settings.h"

#include <algorithm>

#include <utils/flog.h>

#include "module/module_config.h"
#include "module/settings_file.h"
#include "protocol/quality_margins.h"
#include "ui/saved_pin.h"

namespace quorvan_module {

namespace {

// Hand-edited files may hold any type: a member of another type counts as missing.
std::string readString(const json& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int readInt(const json& obj, const char* key, int fallback) {
    auto it = obj.find(key);
    // Only JSON integers count: 1.5 or "2" gives the fallback.
    return it != obj.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

double readDouble(const json& obj, const char* key, double fallback) {
    auto it = obj.find(key);
    // Integers are accepted too: "rate": 2000000 reads as 2000000.0.
    return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

bool readBool(const json& obj, const char* key, bool fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The member `key` of `obj` when both are objects, else null.
const json* objectMember(const json& obj, const std::string& key) {
    // Guards the find, which needs an object.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? &*it : nullptr;
}

// Any margin isQualityMargin refuses becomes the fallback.
int normalisedMargin(int margin, int fallback) { return quorvan_net::isQualityMargin(margin) ? margin : fallback; }

quorvan_ui::ServerPrefs readPrefs(const json& entry) {
    // A default-constructed ServerPrefs supplies each fallback, so a missing member keeps a new
    // server's value.
    const quorvan_ui::ServerPrefs initial;
    quorvan_ui::ServerPrefs prefs;
    prefs.token = readString(entry, "token", initial.token);
    prefs.pin = readString(entry, "pin", initial.pin);
    prefs.serial = readString(entry, "serial", initial.serial);
    // Clamped to 1..2: 0 reads as 1 and 7 as 2.
    prefs.tuner = std::min(2, std::max(1, readInt(entry, "tuner", initial.tuner)));
    prefs.rate = readDouble(entry, "rate", initial.rate);
    prefs.narrowRate = readDouble(entry, "narrowRate", initial.narrowRate);
    prefs.margin = normalisedMargin(readInt(entry, "margin", initial.margin), initial.margin);
    prefs.gains.lnaState = readInt(entry, "lna", initial.gains.lnaState);
    prefs.gains.gainReduction = readInt(entry, "grdb", initial.gains.gainReduction);
    // The file holds agc as a JSON boolean and ServerPrefs as 0 or 1; any non-zero default reads
    // as true.
    prefs.gains.agc = readBool(entry, "agc", initial.gains.agc != 0) ? 1 : 0;
    prefs.reconnect = readBool(entry, "reconnect", initial.reconnect);
    return prefs;
}

}  // namespace

quorvan_ui::ServerPrefs loadServerPrefs(const std::string& key) {
    quorvan_ui::ServerPrefs prefs;
    // An empty key gets a new server's choices without touching the document.
    if (key.empty()) return prefs;
    config.acquire();
    const json* servers = objectMember(config.conf, "servers");
    const json* found = servers != nullptr ? objectMember(*servers, key) : nullptr;
    if (found != nullptr) prefs = readPrefs(*found);
    // release(false): the document was only read.
    config.release(false);
    // Even an entry with no pin passes through checkSavedPin; its pin replaces the stored one and
    // its log line, if any, is logged as a warning.
    const quorvan_ui::SavedPin saved = quorvan_ui::checkSavedPin(prefs.pin, key);
    if (!saved.logLine.empty()) flog::warn("{0}", saved.logLine);
    prefs.pin = saved.pin;
    return prefs;
}

void saveServerPrefs(const std::string& key, const quorvan_ui::ServerPrefs& prefs) {
    if (key.empty()) return;
    config.acquire();
    // A malformed root or "servers" member is replaced by an empty object, and its old contents
    // are lost.
    if (!config.conf.is_object()) config.conf = json::object();
    if (!config.conf["servers"].is_object()) config.conf["servers"] = json::object();
    json& entry = config.conf["servers"][key];
    // An entry of another type is replaced whole; an existing object keeps any members not written
    // below.
    if (!entry.is_object()) entry = json::object();
    entry["token"] = prefs.token;
    entry["pin"] = prefs.pin;
    entry["serial"] = prefs.serial;
    entry["tuner"] = prefs.tuner;
    entry["rate"] = prefs.rate;
    entry["narrowRate"] = prefs.narrowRate;
    entry["margin"] = prefs.margin;
    entry["lna"] = prefs.gains.lnaState;
    entry["grdb"] = prefs.gains.gainReduction;
    entry["agc"] = prefs.gains.agc != 0;
    entry["reconnect"] = prefs.reconnect;
    // Saving a server's choices also makes it the last server used.
    config.conf["server"] = key;
    config.release(true);
    saveSettingsFile();
}

std::set<std::string> savedServerKeys() {
    std::set<std::string> keys;
    config.acquire();
    if (const json* servers = objectMember(config.conf, "servers")) {
        // Lists every key under "servers", including entries that are not objects.
        for (auto it = servers->begin(); it != servers->end(); ++it) keys.insert(it.key());
    }
    config.release(false);
    return keys;
}

std::string lastServer() {
    config.acquire();
    // A "server" member that is not a string reads as empty.
    const std::string server = config.conf.is_object() ? readString(config.conf, "server", "") : "";
    config.release(false);
    return server;
}

bool savedDcRemoval(bool fallback) {
    config.acquire();
    const bool remove = config.conf.is_object() ? readBool(config.conf, "dcRemove", fallback) : fallback;
    config.release(false);
    return remove;
}

void saveDcRemoval(bool remove) {
    config.acquire();
    if (!config.conf.is_object()) config.conf = json::object();
    config.conf["dcRemove"] = remove;
    config.release(true);
    saveSettingsFile();
}

}  // namespace quorvan_module
