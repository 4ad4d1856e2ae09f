// The entry points SDR++ looks up in the library.

#include <core.h>

#include "module/module_config.h"
#include "module/quorvan_net_source_module.h"
#include "module/settings_file.h"

// The library is built with hidden symbols; only these five are visible to the host.
#ifdef _WIN32
#define QUORVAN_ENTRY MOD_EXPORT
#else
#define QUORVAN_ENTRY MOD_EXPORT __attribute__((visibility("default")))
#endif

ConfigManager config;

QUORVAN_ENTRY const ModuleManager::ModuleInfo_t _INFO_{
    /* Name:            */ "quorvan_net_source",
    /* Description:     */ "Quorvan Net: receivers on a Quorvan server",
    /* Author:          */ "the Quorvan authors",
    /* Version:         */ 1, 0, 0,
    /* Max instances    */ 1,
};

QUORVAN_ENTRY void _INIT_() {
    json defaults = json::object();
    defaults["server"] = "";
    defaults["servers"] = json::object();
    defaults["dcRemove"] = true;
    // No path, no load and no auto-save for the host's manager: it would write the file
    // in place and through a link. The plug-in reads it and saves after each change.
    quorvan_module::loadSettingsFile(core::args["root"].s() + kSettingsFileName, defaults);
}

QUORVAN_ENTRY ModuleManager::Instance* _CREATE_INSTANCE_(std::string name) {
    return new quorvan_module::QuorvanNetSourceModule(std::move(name));
}

QUORVAN_ENTRY void _DELETE_INSTANCE_(ModuleManager::Instance* instance) {
    delete instance;
}

QUORVAN_ENTRY void _END_() { quorvan_module::saveSettingsFile(); }
