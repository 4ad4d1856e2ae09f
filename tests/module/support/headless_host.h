#pragma once

// The real SDR++ core as a headless host, once per test process: its arguments with a
// private root directory, the IQ front end running, SmGui in server mode. A test loads the
// plug-in with the core's module manager, selects the source and draws its menu through a
// MenuUser; an IqTap reads what reaches the front end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dsp/stream.h>
#include <dsp/types.h>
#include <json.hpp>
#include <module.h>
#include <utils/event.h>

#include "menu_user.h"

namespace module_test {

inline constexpr const char* kSource = "Quorvan Net";
// Not the source's name, so the menu's identifiers show which of the two they carry.
inline constexpr const char* kInstance = "Quorvan Net Source";

// The private root directory of this process's host.
const std::string& hostRoot();
std::string settingsPath();

// Reads the plug-in's settings file; null when it is missing or not JSON.
nlohmann::json readSettings();
void writeSettings(const std::string& text);
void removeSettings();

// The rate the host's front end expects from the source.
double hostSampleRate();

// Reads the samples that reach the host's IQ front end.
class IqTap {
public:
    explicit IqTap(size_t capacity = size_t(1) << 20);
    ~IqTap();
    IqTap(const IqTap&) = delete;
    IqTap& operator=(const IqTap&) = delete;

    // Forgets what arrived and keeps the next samples.
    void restart();
    // True once `count` samples arrived since the last restart.
    bool waitFor(size_t count, std::chrono::milliseconds limit = kMenuWait);
    std::vector<dsp::complex_t> samples();
    // Samples read in all, kept or not.
    uint64_t total();
    // While held, nothing is read: the host's front end, and so the source, wait.
    void hold(bool held);

private:
    void run();

    size_t capacity_;
    dsp::stream<dsp::complex_t> stream_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<dsp::complex_t> kept_;
    uint64_t total_ = 0;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The frequencies SDR++'s source manager was tuned to, in order.
class RetuneLog {
public:
    RetuneLog();
    ~RetuneLog();
    RetuneLog(const RetuneLog&) = delete;
    RetuneLog& operator=(const RetuneLog&) = delete;
    std::vector<double> frequencies();

private:
    static void onRetune(double frequency, void* ctx);
    std::mutex mutex_;
    std::vector<double> frequencies_;
    EventHandler<double> handler_;
};

// Each test starts with no settings file and no plug-in, and ends with the plug-in unloaded.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the library, runs its init and creates the instance.
    void load();
    // Deletes the instance, runs its end and unloads the library (the settings are written).
    void unload();
    bool loaded() const { return loaded_; }
    // Loads and selects the source, as a user picking "Quorvan Net" in SDR++.
    void loadAndSelect();

    MenuUser user{kInstance};
    ModuleManager::Module_t module{};

private:
    bool loaded_ = false;
};

}  // namespace module_test
