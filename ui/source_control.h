#pragma once

// What the menu may ask of the source it belongs to. The source keeps the stream choices of
// the server being edited, runs the probe and the stream, and applies a choice at once;
// only keepChoices() writes the choices to the settings.

#include <optional>
#include <set>
#include <string>

#include "net/url.h"
#include "protocol/client_types.h"
#include "protocol/server_info.h"
#include "ui/server_prefs.h"

namespace quorvan_ui {

// What a probe of the server with settings key `key` found, or why it failed.
struct ProbeOutcome {
    std::string key;
    bool ok = false;
    quorvan_net::ServerInfo info;
    std::string error;
    std::string fingerprint;  // of a certificate nothing vouches for
};

// What one frame of the menu draws from.
struct SourceSnapshot {
    quorvan_net::ClientStatus status;
    bool running = false;
    bool dcRemoval = true;
    std::string settingsProblem;  // why the settings are not saved; "" while they are
};

class SourceControl {
public:
    virtual ~SourceControl() = default;

    virtual SourceSnapshot snapshot() const = 0;

    // The server being edited ("" when the address is not valid) and its kept choices.
    virtual const std::string& serverKey() const = 0;
    virtual const ServerPrefs& prefs() const = 0;
    virtual void openServer(const std::string& key) = 0;
    virtual std::set<std::string> savedServers() const = 0;
    virtual void keepToken(const std::string& token) = 0;
    virtual void trustCertificate(const std::string& fingerprint) = 0;
    virtual void keepChoices() = 0;

    // Connecting: the server's description fetched on a thread of its own.
    virtual void startProbe(const quorvan_net::ServerLink& link) = 0;
    virtual bool probing() const = 0;
    virtual bool probeOutcomeWaiting() const = 0;
    virtual std::optional<ProbeOutcome> takeProbeOutcome() = 0;

    // Stream choices; a running stream follows those it can change.
    virtual void chooseReceiver(const std::string& serial) = 0;
    virtual void chooseTuner(int tuner) = 0;
    virtual void chooseRate(double rate, double narrowRate) = 0;
    virtual void chooseMargin(int margin) = 0;
    virtual void chooseGains(const quorvan_net::Gains& gains) = 0;
    // The gains shown while another user controls the receiver: held, never sent.
    virtual void holdGains(const quorvan_net::Gains& gains) = 0;
    virtual void chooseDcRemoval(bool remove) = 0;
    // Takes effect at the next Play.
    virtual void chooseReconnect(bool reconnect) = 0;
    virtual void takeControl() = 0;
};

}  // namespace quorvan_ui
