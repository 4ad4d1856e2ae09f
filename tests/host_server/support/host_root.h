#pragma once

// A private SDR++ root directory for the plug-in: the host's config.json that loads the
// plug-in by path and selects its source, and the plug-in's own settings with one saved
// server. The same root serves `sdrpp --server` and the GUI.

#include <string>

namespace sdrpp_remote {

inline constexpr const char* kPluginModule = "quorvan_net_source";
inline constexpr const char* kSourceName = "Quorvan Net";
inline constexpr const char* kPluginSettingsFile = "quorvan_net_source_config.json";

struct HostRoot {
    std::string dir;
    std::string pluginPath;            // absolute
    std::string instance = "Quorvan Net";
    std::string resourcesDir;          // the GUI's fonts and themes (the tree's root/res)
    double frequency = 100000000.0;    // where the GUI's waterfall starts
};

struct SavedServer {
    std::string link;    // as a user types it
    std::string pin;     // a trusted certificate's fingerprint
    std::string serial;
    double rate = 2000000.0;
    double narrowRate = 0;
    int margin = 10;
};

// Creates the directory when needed; false with the reason.
bool writeHostConfig(const HostRoot& root, std::string& error);
// The plug-in's settings: `server` saved under its key and chosen as the last one used.
bool writeSavedServer(const std::string& dir, const SavedServer& server, std::string& error);

}  // namespace sdrpp_remote
