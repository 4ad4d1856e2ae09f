// `quorvan-net probe` against the simulator, as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/sim_client.h"
#include "tool_sim_support.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using tool_test::runTool;
using tool_test::ToolSimTest;

using ProbeTool = ToolSimTest;

// Uses the simulator's default setup, which these expectations show as five receivers with narrow
// channels offered and lossless as the best quality.
TEST_F(ProbeTool, ListsTheReceiversWithTheirKindsRatesAndState) {
    startSim();
    const auto result = runTool({"probe", link()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("server: " + link() + "\n"));
    EXPECT_THAT(result.out, HasSubstr("narrow channels: offered\n"));
    EXPECT_THAT(result.out, HasSubstr("best quality: lossless\n"));
    EXPECT_THAT(result.out, HasSubstr("receivers: 5\n"));
    // A receiver line holds the serial, kind, quoted name and state, followed by an indented rates
    // line.
    EXPECT_THAT(result.out, HasSubstr("  SIM1A0001  RSP1A  \"RSP1A\"  free\n    rates: 2 MS/s, 4 MS/s"));
    EXPECT_THAT(result.out, HasSubstr("  SIMDUO001  RSPduo  \"RSPduo\"  free, two tuners\n"));
    EXPECT_THAT(result.out, HasSubstr("  SIMRTL001  RTL-SDR"));
    EXPECT_THAT(result.out, HasSubstr("  SIMHFP001  Airspy HF+"));
    // This rates line ends with "up to" the same rate as the single listed one.
    EXPECT_THAT(result.out, HasSubstr("912 kS/s; up to 912 kS/s\n"));
}

TEST_F(ProbeTool, JsonReportOfAServerWithoutChannelsAndABestMargin) {
    // No TLS, no narrow channels, a best margin of 16 and a single RTL-SDR with serial R1. Its
    // max_rate of 3.2e6 is not set by any option here and comes from the simulator.
    startSim({"--no-tls", "--no-channels", "--max-margin", "16", "--receiver", "rtlsdr:R1"});
    const auto result = runTool({"probe", link(), "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto v = protocol_test::parsed(result.out);
    EXPECT_FALSE(quorvan_net::flagMember(v, "channels"));
    EXPECT_EQ(quorvan_net::intMember(v, "max_margin", -1), 16);
    const auto& receivers = quorvan_net::member(v, "receivers").items;
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ(quorvan_net::stringMember(receivers[0], "serial"), "R1");
    EXPECT_EQ(quorvan_net::stringMember(receivers[0], "kind"), "RTL-SDR");
    EXPECT_EQ(quorvan_net::numberMember(receivers[0], "max_rate"), 3.2e6);
}

TEST_F(ProbeTool, AnUntrustedCertificateGivesItsFingerprintAndThePinIsAccepted) {
    startSim({});
    // link(true) gives a link whose certificate is not pinned. The probe exits 3, writes nothing
    // to standard output, and ends its error with the fingerprint that the second run passes to
    // --pin.
    const auto refused = runTool({"probe", link(true)});
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_THAT(refused.err, EndsWith("\nfingerprint: " + sim->fingerprint() + "\n"));
    EXPECT_TRUE(refused.out.empty());

    const auto pinned = runTool({"probe", link(true), "--pin", sim->fingerprint()});
    ASSERT_EQ(pinned.exitStatus, 0) << pinned.err;
    EXPECT_THAT(pinned.out, HasSubstr("server: " + link(true) + "\n"));
    EXPECT_THAT(pinned.out, HasSubstr("  SIM1A0001  RSP1A"));
}

TEST_F(ProbeTool, ABlockedAddressIsTold) {
    startSim({"--no-tls", "--block", "127.0.0.1"});
    const auto result = runTool({"probe", link()});
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.err, "Blocked by the server\n");
}

TEST_F(ProbeTool, AFullServerIsTold) {
    startSim({"--no-tls", "--max-users", "1"});
    // With --max-users 1, this connection greets first and takes the only slot; it has to stay
    // alive while the probe runs so the probe meets a full server.
    sim_test::SimClient occupant(sim->port());
    occupant.greet();
    const auto result = runTool({"probe", link()});
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_THAT(result.err, ::testing::StartsWith("The server is full: "));
}

TEST_F(ProbeTool, NoServerIsANetworkError) {
    startSim();
    // The link is taken while the simulator runs, then the simulator is stopped, so the probe
    // meets a closed port and reports a refused connection with exit status 1. --timeout 3000
    // bounds the wait.
    const std::string gone = link();
    sim->stop();
    const auto result = runTool({"probe", gone, "--timeout", "3000"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr("refused"));
}

TEST(ProbeToolUsage, UsageErrorsExitWithTwoAndNeverEchoTheLink) {
    // The cases cover a missing link, an unsupported scheme, a non-numeric timeout, an unknown
    // option and a second link. Each must exit 2 with some text on stderr, and that text must
    // never contain the token value.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"probe"},
                                                 {"probe", "ftp://h/#token=s3cret"},
                                                 {"probe", "http://h", "--timeout", "x"},
                                                 {"probe", "http://h", "--bogus"},
                                                 {"probe", "http://h", "http://g/#token=s3cret"}}) {
        const auto result = runTool(args);
        EXPECT_EQ(result.exitStatus, 2) << args.back();
        EXPECT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
    }
}

}  // namespace
