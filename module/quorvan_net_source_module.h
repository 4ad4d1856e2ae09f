#pragma once

// The module instance SDR++ creates: registers the source "Quorvan Net", keeps the stream
// choices of the server being edited, forwards the host's source callbacks to the one
// client, writes the decoded samples into the host's stream, and answers its menu.

#include <atomic>
#include <string>

#include <dsp/stream.h>
#include <dsp/types.h>
#include <module.h>

#include "stream/dc_tracker.h"
#include "module/probe_worker.h"
#include "module/sdrpp_compat.h"
#include "client/client.h"
#include "ui/source_control.h"
#include "ui/source_menu.h"

namespace quorvan_module {

inline constexpr const char* kSourceName = "Quorvan Net";

class QuorvanNetSourceModule : public ModuleManager::Instance, private quorvan_ui::SourceControl {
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
    using Status = quorvan_net::Client::Status;

    // Source callbacks, installed in the handler with this module as their context.
    static void menuHandler(void* ctx);
    static void menuSelected(void* ctx);
    static void menuDeselected(void* ctx);
    static void start(void* ctx);
    static void stop(void* ctx);
    static void tune(double freq, void* ctx);

    void drawMenu();
    void followRunningStream(const Status& status);
    void startStream();
    void stopStream();
    void onSamples(const float* samples, size_t count);
    void reportRate(double samplesPerSecond);
    void reportChosenRate();

    // What the menu may ask (menu_requests.cpp).
    quorvan_ui::SourceSnapshot snapshot() const override;
    const std::string& serverKey() const override { return serverKey_; }
    const quorvan_ui::ServerPrefs& prefs() const override { return prefs_; }
    void openServer(const std::string& key) override;
    std::set<std::string> savedServers() const override;
    void keepToken(const std::string& token) override;
    void trustCertificate(const std::string& fingerprint) override;
    void keepChoices() override;
    void startProbe(const quorvan_net::ServerLink& link) override;
    bool probing() const override { return probe_.running(); }
    bool probeOutcomeWaiting() const override { return probe_.outcomeWaiting(); }
    std::optional<quorvan_ui::ProbeOutcome> takeProbeOutcome() override { return probe_.take(); }
    void chooseReceiver(const std::string& serial) override;
    void chooseTuner(int tuner) override;
    void chooseRate(double rate, double narrowRate) override;
    void chooseMargin(int margin) override;
    void chooseGains(const quorvan_net::Gains& gains) override;
    void holdGains(const quorvan_net::Gains& gains) override;
    void chooseDcRemoval(bool remove) override;
    void chooseReconnect(bool reconnect) override;
    void takeControl() override;

    // Host binding
    std::string name;
    bool enabled = true;
    bool running = false;
    bool selected = false;
    double frequency = 100000000.0;
    double currentRate = 0;
    dsp::stream<dsp::complex_t> stream;
    sdrpp_compat::SourceHandler handler;

    // The server being edited and its stream choices.
    std::string serverKey_;
    quorvan_ui::ServerPrefs prefs_;
    std::atomic<bool> dcRemove{true};
    quorvan_net::DcTracker dc;

    ProbeWorker probe_;
    quorvan_ui::SourceMenu menu_{*this, name};

    // Last: destroyed first, so its threads stop before the stream goes.
    quorvan_net::Client client;
};

}  // namespace quorvan_module
