#pragma once

// The module instance SDR++ creates: registers the source "Quorvan Net", draws its menu,
// forwards the host's source callbacks to the one client and writes the decoded samples
// into the host's stream.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dsp/stream.h>
#include <dsp/types.h>
#include <module.h>

#include "module/dc_tracker.h"
#include "module/sdrpp_compat.h"
#include "client/client.h"
#include "client/server_probe.h"
#include "protocol/rate_text.h"

namespace quorvan_module {

inline constexpr const char* kSourceName = "Quorvan Net";
inline constexpr size_t kAddressSize = 1024;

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

    struct ProbeResult {
        std::string key;
        bool ok = false;
        quorvan_net::ServerInfo info;
        std::string error;
        std::string fingerprint;
    };

private:
    using Status = quorvan_net::Client::Status;

    // Source callbacks, installed in the handler with this module as their context.
    static void menuHandler(void* ctx);
    static void menuSelected(void* ctx);
    static void menuDeselected(void* ctx);
    static void start(void* ctx);
    static void stop(void* ctx);
    static void tune(double freq, void* ctx);

    void startStream();
    void stopStream();
    void onSamples(const float* samples, size_t count);
    double effectiveRate() const { return narrowRate > 0 ? narrowRate : rate; }
    void reportRate(double samplesPerSecond);
    const quorvan_net::Receiver* chosenReceiver() const;

    // Settings of the server in `address`.
    void loadServerPrefs();
    void saveServerPrefs();
    void setAddress(const std::string& text);

    // The menu: what a frame does before drawing, then the panels top to bottom.
    void drawMenu();
    void beforeWidgets();
    void followRunningStream(const Status& status);
    void drawAddressField();
    void drawServerCombo();
    void drawScanButton();
    void drawTokenLine();
    void drawConnectButton();
    void drawCertificatePrompt();
    void drawReceiverSection(const Status& status);
    void drawRateCombo();
    void drawQualityCombo(const Status& status);
    void drawDcCheckbox();
    void drawGain(const Status& status);
    void drawControl(const Status& status);
    void drawStatus(const Status& status);
    void drawRunningStatus(const Status& status);
    void drawStreamingLines(const Status& status);
    void takeStopFingerprint(const Status& status);
    void reportAndSaveChoice();
    std::string widgetId(const char* fixed) const { return fixed + name; }

    // Probe and discovery threads and what they hand over.
    void probe();
    void collectProbe();
    void scan();
    void rebuildServerList();
    void rebuildReceiverList();
    void rebuildRateList();

    // Host binding
    std::string name;
    bool enabled = true;
    bool autoConnectPending = true;
    bool running = false;
    bool selected = false;
    double frequency = 100000000.0;
    double currentRate = 0;
    dsp::stream<dsp::complex_t> stream;
    sdrpp_compat::SourceHandler handler;

    // Server being edited. One byte beyond the field's size: the host's text input copies
    // a remote user's text of exactly the field's size with its terminator.
    char address[kAddressSize + 1] = {};
    std::string serverKey;
    std::string token;
    std::string pin;

    // Discovery
    std::mutex scanMutex;
    std::vector<std::string> scanResults;
    std::vector<std::string> serverList;
    std::string serverItems{'\0'};
    int serverIndex = -1;
    std::thread scanThread;
    std::atomic<bool> scanning{false};
    std::atomic<bool> scanned{false};
    std::atomic<bool> serverListDirty{false};

    // Probe
    quorvan_net::ServerInfo serverInfo;
    bool connected = false;
    std::string errorText;
    std::string certFingerprint;
    std::thread probeThread;
    std::atomic<bool> probing{false};
    std::atomic<bool> probeReady{false};
    bool reprobePending = false;  // asked for while a probe ran (say, a certificate just trusted)
    std::mutex probeMutex;
    ProbeResult probeResult;

    // Stream choices
    std::string serial;
    int tuner = 1;
    std::string receiverItems{'\0'};
    int receiverIndex = -1;
    double rate = quorvan_net::kDefaultRate;
    double narrowRate = 0;
    std::vector<double> rates;
    std::vector<bool> rateIsNarrow;
    std::string rateItems{'\0'};
    int rateIndex = 0;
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
