// The module's answers to its menu: the server's kept choices, its probe, and the stream
// choices applied to a running stream where they can be.

#include "module/module_settings.h"
#include "module/settings_file.h"
#include "net/fingerprint_text.h"
#include "module/quorvan_net_source_module.h"

namespace quorvan_module {

quorvan_ui::SourceSnapshot QuorvanNetSourceModule::snapshot() const {
    // Gathers the client's status, the running flag, the DC removal choice and any settings file
    // problem into one value for the menu.
    return quorvan_ui::SourceSnapshot{client.status(), running, dcRemove, settingsFileProblem()};
}

void QuorvanNetSourceModule::openServer(const std::string& key) {
    // Replaces the choices being edited with the kept ones of `key`; edits not yet passed to
    // keepChoices are dropped.
    serverKey_ = key;
    prefs_ = loadServerPrefs(key);
}

std::set<std::string> QuorvanNetSourceModule::savedServers() const { return savedServerKeys(); }

void QuorvanNetSourceModule::keepToken(const std::string& token) {
    // The token and a trusted pin are written out at once. The choose* methods change only prefs_
    // until keepChoices runs.
    prefs_.token = token;
    keepChoices();
}

void QuorvanNetSourceModule::trustCertificate(const std::string& fingerprint) {
    // Only a fingerprint as a certificate error gives it can become a pin.
    if (!quorvan_net::isFingerprintText(fingerprint)) return;
    prefs_.pin = fingerprint;
    keepChoices();
}

void QuorvanNetSourceModule::keepChoices() { saveServerPrefs(serverKey_, prefs_); }

// The probe uses the pin kept for the server being edited.
void QuorvanNetSourceModule::startProbe(const quorvan_net::ServerLink& link) { probe_.start(link, prefs_.pin); }

void QuorvanNetSourceModule::chooseReceiver(const std::string& serial) { prefs_.serial = serial; }

void QuorvanNetSourceModule::chooseTuner(int tuner) { prefs_.tuner = tuner; }

void QuorvanNetSourceModule::chooseRate(double rate, double narrowRate) {
    prefs_.rate = rate;
    prefs_.narrowRate = narrowRate;
    // The host hears the new rate only while this source is selected and not streaming, as
    // reportChosenRate checks.
    reportChosenRate();
}

void QuorvanNetSourceModule::chooseMargin(int margin) {
    prefs_.margin = margin;
    // Margin and gains also reach the client at once while streaming; otherwise only prefs_
    // changes.
    if (running) client.setMargin(margin);
}

void QuorvanNetSourceModule::chooseGains(const quorvan_net::Gains& gains) {
    prefs_.gains = gains;
    if (running) client.setGains(gains);
}

// Records gains without sending them to the client.
void QuorvanNetSourceModule::holdGains(const quorvan_net::Gains& gains) { prefs_.gains = gains; }

void QuorvanNetSourceModule::chooseDcRemoval(bool remove) {
    dcRemove = remove;
    // DC removal is saved at once at the top level of the document, outside any server's entry.
    saveDcRemoval(remove);
}

void QuorvanNetSourceModule::chooseReconnect(bool reconnect) { prefs_.reconnect = reconnect; }

void QuorvanNetSourceModule::takeControl() { client.takeControl(); }

}  // namespace quorvan_module
