#pragma once

// The module instance SDR++ creates: registers the source "Quorvan Net", forwards the
// host's source callbacks to the one client and writes the decoded samples into the
// host's stream.

#include <atomic>
#include <string>

#include <dsp/stream.h>
#include <dsp/types.h>
#include <module.h>

#include "module/dc_tracker.h"
#include "module/sdrpp_compat.h"
#include "protocol/client.h"
#include "protocol/server_probe.h"

namespace quorvan_module {

inline constexpr const char* kSourceName = "Quorvan Net";

class QuorvanNetSourceModule : public ModuleManager::Instance {
public:
    explicit QuorvanNetSourceModule(std::string name);
    ~QuorvanNetSourceModule() override;
    QuorvanNetSourceModule(const QuorvanNetSourceModule&) = delete;
    QuorvanNetSourceModule& operator=(const QuorvanNetSourceModule&) = delete;

    void postInit() override {}
    void enable() override { enabled = true; }
    void disable() override { enabled = false; }
    bool isEnabled() override { return enabled; }

private:
    // Source callbacks, installed in the handler with this module as their context.
    static void menuHandler(void* ctx);
    static void menuSelected(void* ctx);
    static void menuDeselected(void* ctx);
    static void start(void* ctx);
    static void stop(void* ctx);
    static void tune(double freq, void* ctx);

    void startStream();
    void stopStream();
    void drawMenu();
    void onSamples(const float* samples, size_t count);
    double effectiveRate() const { return narrowRate > 0 ? narrowRate : rate; }
    void reportRate(double samplesPerSecond);

    // Settings of the server in `address`.
    void loadServerPrefs();
    void saveServerPrefs();
    void setAddress(const std::string& text);

    // Host binding
    std::string name;
    bool enabled = true;
    bool running = false;
    bool selected = false;
    double frequency = 100000000.0;
    double currentRate = 0;
    dsp::stream<dsp::complex_t> stream;
    sdrpp_compat::SourceHandler handler;

    // Server being edited
    char address[1024] = {};
    std::string serverKey;
    std::string token;
    std::string pin;
    quorvan_net::ServerInfo serverInfo;
    std::string errorText;

    // Stream choices
    std::string serial;
    int tuner = 1;
    double rate = 2000000.0;
    double narrowRate = 0;
    int margin = 10;
    int lna = 0;
    int grdb = 40;
    bool agc = true;
    std::atomic<bool> dcRemove{true};
    DcTracker dc;

    // Last: destroyed first, so its threads stop before the stream goes.
    quorvan_net::Client client;
};

}  // namespace quorvan_module
