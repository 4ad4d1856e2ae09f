#pragma once

// The plug-in's settings document, one per loaded library.

#include <config.h>

extern ConfigManager config;

// Name of the settings file under the host's root directory.
inline constexpr const char* kSettingsFileName = "/quorvan_net_source_config.json";
