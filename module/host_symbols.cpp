/*
 * Looks up the core's setGain export at run time: on Windows in the loaded core module by name,
 * elsewhere among every symbol the process has loaded.
 */
#include "module/host_symbols.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sdrpp_compat {

bool coreExportsSetGain() {
#ifdef _WIN32
    HMODULE core = GetModuleHandleW(kCoreModuleName);
    if (core == nullptr) return false;
    return GetProcAddress(core, kSetGainSymbol) != nullptr;
#else
    return dlsym(RTLD_DEFAULT, kSetGainSymbol) != nullptr;
#endif
}

}  // namespace sdrpp_compat
