// The module's find without a link, on a network of its own: two network namespaces joined
// by a veth pair (skipped where they cannot be made), the simulator and avahi in one, the
// find, through SoapySDR::Device::enumerate, in the other. Nothing reaches the machine's
// own interfaces.
#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "discovery/discover_servers.h"
#include "netns_fixture.h"
#include "real_responders.h"
#include "soapy/network_find.h"
#include "soapy/quorvan_find.h"
#include "support/sim_process.h"

#ifndef SOAPY_TEST_SIM_PATH
#error "SOAPY_TEST_SIM_PATH must name quorvan-sim"
#endif

namespace quorvan_soapy {
namespace {

using discovery_test::Clock;
using discovery_test::kResponderAddress;
using discovery_test::msBetween;

// Registers findQuorvan and makeQuorvan under "quorvan" during static initialization, so the
// enumerate call with driver=quorvan reaches this module's find.
const SoapySDR::Registry registerHere("quorvan", &findQuorvan, &makeQuorvan, SOAPY_SDR_ABI_VERSION);

// Passed to the simulator with --token; mentionsToken checks that no listed result gives it back.
constexpr const char* kToken = "s3cret";
// The time allowed for the ready line, and below it the time allowed to exit after "quit" before a
// kill.
const auto kReadyLimit = std::chrono::seconds(20);
const auto kQuitLimit = std::chrono::seconds(10);
// Both service types listened to, then far beyond: a find that takes longer has hung.
constexpr long long kFindBoundMs = 2 * kDiscoveryListenMs + discovery_test::kGenerousBoundMs;

// Captures SoapySDR log lines; logMutex keeps keepLog's appends and the test's later reading of
// logLines from racing.
std::mutex logMutex;
std::vector<std::string> logLines;
void keepLog(const SoapySDRLogLevel, const char* message) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(message);
}

// Plain-HTTP quorvan-sim on the responder's address, inside the responder namespace;
// ended with "quit" (killed when that does not end it).
class NamespaceSim {
public:
    explicit NamespaceSim(const discovery_test::NetnsPair& pair) {
        test_common::ChildOptions options;
        // pair.inside builds an argv that runs the simulator in the responder namespace; port 0
        // lets it pick its port, read back from the "port" field of its "ready " line.
        options.argv = pair.inside(pair.responder(),
                                   {SOAPY_TEST_SIM_PATH, "--listen", kResponderAddress, "--port", "0", "--no-tls",
                                    "--receiver", "rsp1a:A1", "--receiver", "rspduo:D2", "--token", kToken});
        options.input = test_common::Stream::kPipe;
        options.error = test_common::Stream::kInherit;
        child_ = std::make_unique<test_common::ChildProcess>(options);
        const std::string ready =
            child_->output().waitForLine(test_common::startsWith("ready "), 0, test_common::deadlineIn(kReadyLimit));
        if (ready.empty()) {
            // A constructor that throws runs no destructor, so the child is stopped here before
            // the exception leaves.
            stop();
            throw std::runtime_error("quorvan-sim did not become ready in the responder namespace");
        }
        port_ = std::stoi(sim_test::lineField(ready, "port"));
    }
    ~NamespaceSim() { stop(); }
    NamespaceSim(const NamespaceSim&) = delete;
    NamespaceSim& operator=(const NamespaceSim&) = delete;

    int port() const { return port_; }

private:
    // Closing input after "quit" also gives the simulator end of file; it is killed if still
    // running after kQuitLimit.
    void stop() {
        child_->writeInput("quit\n");
        child_->closeInput();
        if (!child_->wait(test_common::deadlineIn(kQuitLimit))) child_->kill();
    }

    std::unique_ptr<test_common::ChildProcess> child_;
    int port_ = 0;
};

struct Find {
    SoapySDR::KwargsList found;
    long long tookMs = 0;
};

class SoapyFindNetnsTest : public discovery_test::NetnsTest {
protected:
    void SetUp() override {
        // The base SetUp builds the namespace pair first; the log is emptied before keepLog is
        // registered, so lines from an earlier test are not read here.
        discovery_test::NetnsTest::SetUp();
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.clear();
        SoapySDR::registerLogHandler(&keepLog);
    }
    void TearDown() override { SoapySDR::registerLogHandler(nullptr); }

    // What a program asking for "driver=quorvan" only gets, from the client namespace.
    Find enumerate() {
        Find f;
        // The clock is read inside the namespace, so switching into it is not counted in tookMs.
        discovery_test::runInNamespace(pair->client(), [&] {
            const auto started = Clock::now();
            f.found = SoapySDR::Device::enumerate(SoapySDR::Kwargs{{"driver", "quorvan"}});
            f.tookMs = msBetween(started, Clock::now());
        });
        return f;
    }
};

bool mentionsToken(const SoapySDR::Kwargs& args) {
    // True if any value holds the token itself or even the word "token"; keys are not looked at.
    return std::any_of(args.begin(), args.end(), [](const auto& kv) {
        return kv.second.find(kToken) != std::string::npos || kv.second.find("token") != std::string::npos;
    });
}

TEST_F(SoapyFindNetnsTest, AnAnnouncedSimulatorIsListedWithEachReceiverAndNoToken) {
    const std::string reason = discovery_test::avahiUnavailableReason();
    ASSERT_TRUE(reason.empty()) << reason;
    // The simulator starts first because its chosen port goes into the announcement; declared
    // later, avahi is torn down first.
    NamespaceSim sim(*pair);
    // Two services of the same type: the simulator and one on a port no simulator serves, which
    // must not be listed.
    discovery_test::AvahiResponder avahi(*pair, {{"Quorvan Lab Rack", "_http._tcp", sim.port(), {}},
                                                 {"Office Printer", "_http._tcp", 631, {}}});

    const Find f = enumerate();
    ASSERT_EQ(f.found.size(), 2u) << "the printer is not asked";
    // Plain http since the simulator runs with --no-tls, at the responder's address and the port
    // it picked.
    const std::string link = std::string("http://") + kResponderAddress + ":" + std::to_string(sim.port());
    const struct {
        const char* serial;
        const char* label;
    } expected[] = {{"A1", "Quorvan RSP1A A1 @ 10.99.0.1"}, {"D2", "Quorvan RSPduo D2 @ 10.99.0.1"}};
    // Results are matched by index, so this expects them in the order the receivers were given on
    // the command line.
    for (size_t i = 0; i < f.found.size(); ++i) {
        const SoapySDR::Kwargs& r = f.found[i];
        SCOPED_TRACE(expected[i].serial);
        EXPECT_EQ(r.at("driver"), "quorvan");
        EXPECT_EQ(r.at("link"), link);
        EXPECT_EQ(r.at("serial"), expected[i].serial);
        EXPECT_EQ(r.at("tuner"), "1");
        EXPECT_EQ(r.at("label"), expected[i].label);
        EXPECT_FALSE(mentionsToken(r));
    }
}

TEST_F(SoapyFindNetnsTest, NothingAnnouncedListsNothingWithinTheListeningTime) {
    // With no simulator and no avahi, the find must come back empty only after listening for both
    // service types, and within kFindBoundMs.
    const Find f = enumerate();
    EXPECT_TRUE(f.found.empty());
    EXPECT_GE(f.tookMs, 2 * kDiscoveryListenMs) << "both service types listened to";
    EXPECT_LT(f.tookMs, kFindBoundMs);
    std::lock_guard<std::mutex> lock(logMutex);
    // A line holding kNoDiscoverySocket would mean the find could not listen at all, so its empty
    // result would prove nothing.
    for (const std::string& line : logLines)
        EXPECT_EQ(line.find(quorvan_net::kNoDiscoverySocket), std::string::npos) << "it listened: " << line;
}

}  // namespace
}  // namespace quorvan_soapy
