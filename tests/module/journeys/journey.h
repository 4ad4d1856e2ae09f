#pragma once

// What every journey shares: the menu's identifiers and texts, a simulator per test, and
// the steps a user takes again and again (connect, pick, play).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <signal_path/signal_path.h>

#include "headless_host.h"
#include "support/sim_process.h"

namespace module_test {

// The menu's widget identifiers, without the instance name they end in.
namespace id {
inline constexpr const char* kAddress = "##_quorvan_net_address_";
inline constexpr const char* kServers = "##_quorvan_net_servers_";
inline constexpr const char* kScan = "##_quorvan_net_scan_";
inline constexpr const char* kClearToken = "##_quorvan_net_cleartoken_";
inline constexpr const char* kConnect = "##_quorvan_net_probe_";
inline constexpr const char* kTrust = "##_quorvan_net_trust_";
inline constexpr const char* kReceiver = "##_quorvan_net_receiver_";
inline constexpr const char* kTuner = "##_quorvan_net_tuner_";
inline constexpr const char* kRate = "##_quorvan_net_rate_";
inline constexpr const char* kMargin = "##_quorvan_net_margin_";
inline constexpr const char* kDc = "##_quorvan_net_dc_";
inline constexpr const char* kReconnect = "##_quorvan_net_reconnect_";
inline constexpr const char* kLna = "##_quorvan_net_lna_";
inline constexpr const char* kGrdb = "##_quorvan_net_grdb_";
inline constexpr const char* kStep = "##_quorvan_net_step_";
inline constexpr const char* kAgc = "##_quorvan_net_agc_";
inline constexpr const char* kTake = "##_quorvan_net_take_";
}  // namespace id

// Lines the menu shows.
namespace say {
inline constexpr const char* kConnectFirst = "Connect to see the server's receivers";
inline constexpr const char* kPressPlay = "Press the Play button to start streaming";
inline constexpr const char* kNotAnAddress = "Not a server address";
inline constexpr const char* kPasteALink = "Paste a server's link or type its address";
inline constexpr const char* kTokenKept = "Token: kept for this server (****)";
inline constexpr const char* kOwnCertificate = "This server's certificate is its own, not one this computer trusts.";
inline constexpr const char* kTrustOnlyKnown = "Trust it only for a server you know.";
inline constexpr const char* kConnecting = "Status: connecting...";
inline constexpr const char* kStopped = "Stopped: ";
inline constexpr const char* kStreaming = "Streaming ";
inline constexpr const char* kInControl = "You are in control";
}  // namespace say

// The simulator's default receivers and air.
inline constexpr const char* kRsp1a = "SIM1A0001";
inline constexpr const char* kRspDuo = "SIMDUO001";
inline constexpr const char* kRtlSdr = "SIMRTL001";
inline constexpr const char* kAirspyHf = "SIMHFP001";
inline constexpr const char* kAirspy = "SIMAIR001";
inline constexpr double kTuning = 100e6;
inline constexpr double kStrongTone = 100.2e6;  // -20 dBFS
inline constexpr double kWeakTone = 99.7e6;     // -35 dBFS
inline constexpr const char* kToken = "let-me-in";

class JourneyTest : public HostTest {
protected:
    void TearDown() override;

    void startSim(const std::vector<std::string>& args = {});
    // A second simulator, for journeys between two servers.
    void startOtherSim(const std::vector<std::string>& args = {});
    std::string plainUrl() const { return url(*sim, false); }
    std::string tlsUrl() const { return url(*sim, true); }
    static std::string url(const sim_test::SimProcess& s, bool secure);

    // Types the address, presses Connect and waits for the receiver combo.
    ::testing::AssertionResult connectTo(const std::string& address);
    ::testing::AssertionResult waitForReceivers();
    // Picks the receiver with this serial in the receiver combo.
    ::testing::AssertionResult pickReceiver(const std::string& serial);
    // Presses SDR++'s Play and waits for the green streaming line.
    ::testing::AssertionResult playAndWaitForStream();
    void play() { sigpath::sourceManager.start(); }
    void stopPlaying() { sigpath::sourceManager.stop(); }

    // A field of one receiver in the simulator's answer to "receivers"; "" when absent.
    std::string receiverField(const std::string& serial, const std::string& key);
    // Asks the simulator until the receiver's field has this value.
    ::testing::AssertionResult waitForReceiverField(const std::string& serial, const std::string& key,
                                                    const std::string& value);

    // Waits until the host's auto-save has written what `done` looks for.
    ::testing::AssertionResult waitForSettings(const std::string& what,
                                               const std::function<bool(const nlohmann::json&)>& done);

    std::unique_ptr<sim_test::SimProcess> sim;
    std::unique_ptr<sim_test::SimProcess> otherSim;
};

// Runs `step` on its own thread; a step that never returns ends the process with a failure
// instead of hanging it.
void finishesWithin(const char* what, const std::function<void()>& step, std::chrono::seconds limit);

// settings["servers"][server][member], or null when any of them is missing.
nlohmann::json savedField(const nlohmann::json& settings, const std::string& server, const std::string& member);

// The text of every widget in a frame: labels, identifiers, lines, field contents, items.
std::vector<std::string> everyText(const MenuFrame& frame);

}  // namespace module_test
