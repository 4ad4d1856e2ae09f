#pragma once

// Which SDR++ is running, asked of the loaded core itself rather than of headers: one binary
// of the plug-in serves both flavours.

namespace sdrpp_compat {

// The core's name for SourceManager::setGain(double), which only the Community Edition has:
// MSVC's decoration on Windows (SDR++ is built with MSVC there), the Itanium one elsewhere.
#ifdef _WIN32
constexpr const wchar_t* kCoreModuleName = L"sdrpp_core.dll";
constexpr const char* kSetGainSymbol = "?setGain@SourceManager@@QEAAXN@Z";
#else
constexpr const char* kSetGainSymbol = "_ZN13SourceManager7setGainEd";
#endif

// True when the loaded core exports kSetGainSymbol; asks again on every call.
bool coreExportsSetGain();

}  // namespace sdrpp_compat
