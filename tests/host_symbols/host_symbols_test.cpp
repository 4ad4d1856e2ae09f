#include <gtest/gtest.h>

#include <string>

#include "module/host_symbols.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace sdrpp_compat {
namespace {

// A fake core loaded as SDR++ loads its own: globally, under the core's file name.
class LoadedCore {
public:
    explicit LoadedCore(const std::string& relativePath) {
#ifdef _WIN32
        const std::wstring wide(relativePath.begin(), relativePath.end());
        handle_ = LoadLibraryW((programDirectory() + L"\\" + wide).c_str());
#else
        handle_ = dlopen((programDirectory() + "/" + relativePath).c_str(), RTLD_NOW | RTLD_GLOBAL);
#endif
    }
    ~LoadedCore() {
#ifdef _WIN32
        if (handle_ != nullptr) FreeLibrary(handle_);
#else
        if (handle_ != nullptr) dlclose(handle_);
#endif
    }
    LoadedCore(const LoadedCore&) = delete;
    LoadedCore& operator=(const LoadedCore&) = delete;
    bool loaded() const { return handle_ != nullptr; }

private:
#ifdef _WIN32
    static std::wstring programDirectory() {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring program(path, length);
        return program.substr(0, program.find_last_of(L"\\/"));
    }
    HMODULE handle_ = nullptr;
#else
    static std::string programDirectory() {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
        std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
        return program.substr(0, program.find_last_of('/'));
    }
    void* handle_ = nullptr;
#endif
};

// Upstream first: a core once found exporting the name stays loaded on Linux.
TEST(HostFlavour, ToldFromTheLoadedCoresExports) {
    EXPECT_FALSE(coreExportsSetGain()) << "no core loaded";
    {
        LoadedCore upstream(FAKE_CORE_UPSTREAM);
        ASSERT_TRUE(upstream.loaded());
        EXPECT_FALSE(coreExportsSetGain()) << "upstream core";
    }
    {
        LoadedCore community(FAKE_CORE_COMMUNITY);
        ASSERT_TRUE(community.loaded());
        EXPECT_TRUE(coreExportsSetGain()) << "Community Edition core";
    }
#ifdef _WIN32
    // (On Linux a symbol found for the program keeps its library loaded for good.)
    EXPECT_FALSE(coreExportsSetGain()) << "core unloaded again";
#endif
}

}  // namespace
}  // namespace sdrpp_compat
