#include "module/sdrpp_compat.h"

#include <signal_path/signal_path.h>
#include <utils/flog.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sdrpp_compat {

namespace {

bool lookUpSetGain() {
#ifdef _WIN32
    HMODULE core = GetModuleHandleW(L"sdrpp_core.dll");
    if (core == nullptr) return false;
    return GetProcAddress(core, "?setGain@SourceManager@@QEAAXN@Z") != nullptr;
#else
    return dlsym(RTLD_DEFAULT, "_ZN13SourceManager7setGainEd") != nullptr;
#endif
}

}  // namespace

bool isCommunityEdition() {
    static const bool community = lookUpSetGain();
    return community;
}

void setContext(SourceHandler& handler, void* ctx) {
    if (isCommunityEdition()) {
        handler.slot7 = nullptr;
        handler.slot8 = ctx;
    } else {
        handler.slot7 = ctx;
        handler.slot8 = nullptr;
    }
}

void registerSource(const std::string& name, SourceHandler* handler) {
    flog::info("Quorvan Net: registering with {0} SDR++", isCommunityEdition() ? "Community Edition" : "upstream");
    // The host reads the record in its own layout, which setContext has filled in.
    sigpath::sourceManager.registerSource(name, reinterpret_cast<SourceManager::SourceHandler*>(handler));
}

}  // namespace sdrpp_compat
