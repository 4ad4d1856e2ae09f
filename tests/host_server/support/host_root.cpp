/*
 * Writes a private SDR++ root: a config.json that loads only the plug-in as one enabled instance
 * and selects its source. It can also write the plug-in's settings file with one saved server,
 * keyed by the normalised form of its link and made the current server.
 */
#include "host_root.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "net/url.h"

namespace sdrpp_remote {

namespace {

bool writeJson(const std::string& path, const nlohmann::json& doc, std::string& error) {
    std::ofstream out(path, std::ios::trunc);
    out << doc.dump(4) << "\n";
    out.close();
    // The stream is checked after `close`, so a failure while flushing is reported too.
    if (!out) error = "cannot write " + path;
    return bool(out);
}

}  // namespace

bool writeHostConfig(const HostRoot& root, std::string& error) {
    std::error_code ec;
    // A failure here is not checked directly; it shows up when the file is written.
    std::filesystem::create_directories(root.dir, ec);
    nlohmann::json config;
    config["modules"] = nlohmann::json::array({root.pluginPath});
    // An empty module folder: nothing but the plug-in is loaded.
    config["modulesDirectory"] = root.dir + "/modules";
    config["moduleInstances"] = nlohmann::json::object();
    config["moduleInstances"][root.instance] = {{"module", kPluginModule}, {"enabled", true}};
    config["source"] = kSourceName;
    config["frequency"] = root.frequency;
    if (!root.resourcesDir.empty()) config["resourcesDirectory"] = root.resourcesDir;
    return writeJson(root.dir + "/config.json", config, error);
}

bool writeSavedServer(const std::string& dir, const SavedServer& server, std::string& error) {
    // Parsing and re-printing the link gives the key the form `linkText` produces, whatever
    // spelling was passed in.
    const std::string key = quorvan_net::linkText(quorvan_net::parseServerLink(server.link));
    nlohmann::json settings;
    settings["server"] = key;
    settings["dcRemove"] = true;
    settings["servers"] = nlohmann::json::object();
    // The token is left empty, and the tuner, gain and AGC settings are fixed values.
    settings["servers"][key] = {{"token", ""},        {"pin", server.pin},   {"serial", server.serial},
                                {"tuner", 1},         {"rate", server.rate}, {"narrowRate", server.narrowRate},
                                {"margin", server.margin}, {"lna", 0},       {"grdb", 40},
                                {"agc", true}};
    return writeJson(dir + "/" + kPluginSettingsFile, settings, error);
}

}  // namespace sdrpp_remote
