// The description document over HTTP and HTTPS, its options and its fault modes,
// fetched with the project's HTTP client.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>

#include "common/child_process.h"
#include "net/http_client.h"
#include "protocol/parsed_json.h"
#include "support/sim_fixture.h"

namespace sim_test {
namespace {

using quorvan_net::HttpResponse;
using quorvan_net::JsonValue;
using quorvan_net::Url;
using protocol_test::parsed;

// A fixed openssl binary makes the certificate and computes the fingerprint the simulator must
// match.
const char kOpenSsl[] = "/usr/bin/openssl";

// Runs a program to its end with no input; its exit status, and its output and errors together.
int run(const std::vector<std::string>& argv, std::string& output) {
    // Errors are merged into the output so a failure message shows whatever the program printed;
    // the run is limited to 60 seconds.
    test_common::ChildOptions options;
    options.argv = argv;
    options.error = test_common::Stream::kOutput;
    const test_common::RunResult result = test_common::runToEnd(options, std::chrono::milliseconds(60000));
    output = result.out;
    return result.exitCode;
}

class HttpTest : public SimFixture {
protected:
    HttpResponse get(const std::string& target, bool secure = false, const std::string& pin = "",
                     const std::string& base = "") {
        // base is the path prefix placed before target, pin is the expected certificate
        // fingerprint, and the timeout is 5000 ms.
        return quorvan_net::httpRequest(Url{secure, "127.0.0.1", sim->port(), base}, "GET", target, pin, 5000);
    }
};

TEST_F(HttpTest, DescriptionNamesTheWebSocketAndBestMargin) {
    // The maximum margin from the command line is reported back as max_margin in the description.
    startSim({"--max-margin", "13"});
    const HttpResponse r = get("/iqd.json");
    EXPECT_EQ(r.status, 200);
    const JsonValue d = parsed(r.body);
    EXPECT_EQ(quorvan_net::stringMember(d, "ws"), "/iq");
    EXPECT_EQ(quorvan_net::intMember(d, "max_margin", -1), 13);
}

TEST_F(HttpTest, HttpsServesTheSameDescriptionWithThePrintedFingerprint) {
    startSim();
    // 95 characters fit a SHA-256 fingerprint of 32 bytes written as two hex digits each with 31
    // colons between them.
    ASSERT_EQ(sim->fingerprint().size(), 95u);
    const HttpResponse r = get("/iqd.json", true, sim->fingerprint());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(quorvan_net::stringMember(parsed(r.body), "ws"), "/iq");
    SimClient secure(sim->port(), true, sim->fingerprint());
    secure.greet();
    EXPECT_FALSE(secure.devices.members.empty());
}

TEST_F(HttpTest, UnpinnedSelfSignedCertificateReportsItsFingerprint) {
    startSim();
    try {
        get("/iqd.json", true);
        // Without a pin the self-signed certificate must be refused, and the CertError still
        // carries its fingerprint for the user.
        FAIL() << "an untrusted certificate was accepted";
    } catch (const quorvan_net::CertError& e) {
        EXPECT_EQ(e.fingerprint, sim->fingerprint());
    }
}

TEST_F(HttpTest, GivenCertificateIsServedAndItsFingerprintPrinted) {
    const std::string cert = tempDir() + "/cert.pem", key = tempDir() + "/key.pem";
    std::string made;
    ASSERT_EQ(run({kOpenSsl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                   "2", "-subj", "/CN=sim", "-keyout", key, "-out", cert},
                  made),
              0)
        << made;
    std::string expected;
    ASSERT_EQ(run({kOpenSsl, "x509", "-noout", "-fingerprint", "-sha256", "-in", cert}, expected), 0) << expected;
    // Keeps the first line of openssl's output and the part after '='. It then strips line endings
    // and lowercases, because the simulator prints the fingerprint in lowercase.
    expected = expected.substr(0, expected.find('\n'));
    expected = expected.substr(expected.find('=') + 1);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    for (auto& ch : expected) ch = char(std::tolower(static_cast<unsigned char>(ch)));

    startSim({"--cert", cert, "--key", key});
    EXPECT_EQ(sim->fingerprint(), expected);
    EXPECT_EQ(get("/iqd.json", true, expected).status, 200);
}

TEST_F(HttpTest, WithoutTlsThereIsNoFingerprint) {
    startSim({"--no-tls"});
    // "-" stands in the fingerprint slot when TLS is off, and a TLS request to the plain server
    // fails.
    EXPECT_EQ(sim->fingerprint(), "-");
    EXPECT_EQ(get("/iqd.json").status, 200);
    EXPECT_THROW(get("/iqd.json", true), quorvan_net::NetError);
}

TEST_F(HttpTest, BasePathPrefixesTheDescriptionAndTheWebSocket) {
    startSim({"--base-path", "/sdr"});
    // With a base path the bare description path is not served; the advertised WebSocket path
    // carries the prefix as well.
    EXPECT_EQ(get("/iqd.json").status, 404);
    const HttpResponse r = get("/iqd.json", false, "", "/sdr");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(quorvan_net::stringMember(parsed(r.body), "ws"), "/sdr/iq");
    SimClient c(sim->port(), false, "", "/sdr/iq");
    c.greet();
}

struct WsAdvertCase {
    std::string advert;
    std::string path;
};

std::ostream& operator<<(std::ostream& out, const WsAdvertCase& c) { return out << c.advert; }

class WsAdvertTest : public HttpTest, public ::testing::WithParamInterface<WsAdvertCase> {};

// The advert is echoed verbatim, while the WebSocket listens at its path: a bare name gains a
// leading slash, and a full URL contributes only its path.
TEST_P(WsAdvertTest, WebSocketListensWhereTheDescriptionSays) {
    startSim({"--ws", GetParam().advert});
    EXPECT_EQ(quorvan_net::stringMember(parsed(get("/iqd.json").body), "ws"), GetParam().advert);
    SimClient c(sim->port(), false, "", GetParam().path);
    c.greet();
    // Any other path must refuse the upgrade.
    EXPECT_THROW(SimClient(sim->port(), false, "", "/elsewhere"), quorvan_net::NetError);
}

INSTANTIATE_TEST_SUITE_P(Forms, WsAdvertTest,
                         ::testing::Values(WsAdvertCase{"stream", "/stream"}, WsAdvertCase{"/a/b", "/a/b"},
                                           WsAdvertCase{"ws://127.0.0.1:1/x", "/x"}));

TEST_F(HttpTest, DescriptionStaysJsonWhateverTheAdvertHolds) {
    // A quote, a backslash and a tab must be escaped so that the description still parses and
    // round-trips the advert exactly.
    const std::string advert = "/q\"u\\o\tte";
    startSim({"--ws", advert});
    EXPECT_EQ(quorvan_net::stringMember(parsed(get("/iqd.json").body), "ws"), advert);
}

struct StatusCase {
    std::string command;
    int status;
    std::string body;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.command; }

class StatusTest : public HttpTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, DescriptionFaultsAreServedAsConfigured) {
    startSim();
    ASSERT_EQ(sim->command(GetParam().command).rfind("ok", 0), 0u);
    const HttpResponse r = get("/iqd.json");
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Faults, StatusTest,
                         ::testing::Values(StatusCase{"http-status 404", 404, "simulated status\n"},
                                           StatusCase{"http-status 503", 503, "simulated status\n"},
                                           StatusCase{"http-body <html>not json</html>", 200, "<html>not json</html>"}));

class RedirectTest : public HttpTest, public ::testing::WithParamInterface<int> {};

TEST_P(RedirectTest, DescriptionRedirectsToTheAltPort) {
    startSim({"--redirect", std::to_string(GetParam())});
    const HttpResponse r = get("/iqd.json");
    EXPECT_EQ(r.status, GetParam());
    // The Location header points at the alternate port with the same path; httpRequest reports the
    // redirect itself.
    EXPECT_EQ(r.headers.at("location"), "http://127.0.0.1:" + std::to_string(sim->altPort()) + "/iqd.json");
    const HttpResponse followed =
        quorvan_net::httpFetch(Url{false, "127.0.0.1", sim->port(), ""}, "GET", "/iqd.json", "", 5000);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(quorvan_net::stringMember(parsed(followed.body), "ws"), "/iq");
}

INSTANTIATE_TEST_SUITE_P(Codes, RedirectTest, ::testing::Values(301, 302, 307, 308));

TEST_F(HttpTest, ListensOnIpv6Loopback) {
    startSim({"--listen", "::1"});
    const HttpResponse r = quorvan_net::httpRequest(Url{false, "::1", sim->port(), ""}, "GET", "/iqd.json", "", 5000);
    EXPECT_EQ(r.status, 200);
    EXPECT_THROW(get("/iqd.json"), quorvan_net::NetError) << "nothing listens on 127.0.0.1";
}

TEST_F(HttpTest, UnknownPathsAreNotFound) {
    startSim();
    EXPECT_EQ(get("/other").status, 404);
    // /iq is the WebSocket path, so a plain GET there is not found.
    EXPECT_EQ(get("/iq").status, 404);
}

TEST_F(HttpTest, ControlAnswersUnknownCommandsWithAnError) {
    startSim();
    EXPECT_EQ(sim->command("nonsense"), "error unknown command: nonsense");
    EXPECT_EQ(sim->command("kick x").rfind("error", 0), 0u);
    // 200 is not accepted as a redirect code at run time either.
    EXPECT_EQ(sim->command("redirect 200").rfind("error", 0), 0u);
}

}  // namespace
}  // namespace sim_test

namespace sim_test {
namespace {

// Runs quorvan-sim with arguments (separated by blanks) and no input.
int runSim(const std::string& args, std::string& output) {
    // QUORVAN_SIM_PATH gives the simulator binary to run. Splitting on whitespace means no single
    // argument here can contain a blank.
    std::vector<std::string> argv = {QUORVAN_SIM_PATH};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    return run(argv, output);
}

TEST(CommandLine, HelpExplainsTheOptionsAndExitsCleanly) {
    std::string out;
    EXPECT_EQ(runSim("--help", out), 0);
    EXPECT_NE(out.find("Usage: quorvan-sim [options]"), std::string::npos);
    EXPECT_NE(out.find("Control commands"), std::string::npos);
}

TEST(CommandLine, BadOptionFailsWithAMessage) {
    std::string out;
    // A bad option value exits with status 2 and names the option in its message.
    EXPECT_EQ(runSim("--max-users many", out), 2);
    EXPECT_NE(out.find("--max-users"), std::string::npos) << out;
}

TEST(CommandLine, EndOfInputStopsTheSimulator) {
    std::string out;
    // Run with no arguments, the simulator reports its port first; the end of its empty input
    // makes it say "bye" and exit with status 0.
    EXPECT_EQ(runSim("", out), 0);
    EXPECT_EQ(out.rfind("ready port=", 0), 0u) << out;
    EXPECT_NE(out.find("bye"), std::string::npos);
}

}  // namespace
}  // namespace sim_test
