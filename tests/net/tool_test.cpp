// The fetch and ws subcommands of the quorvan-net tool, run as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "common/free_port.h"
#include "support/certificate_suite.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/real_servers.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the tool with the given arguments and returns its exit code and both output streams; no
// environment changes are passed.
net_test::ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVAN_NET_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return net_test::runProcess(argv);
}

class NetTool : public net_test::CertificateSuite {
protected:
    // Starts the servers once for the whole suite. The base class comes first because certs()
    // feeds the secure servers, and ws_ comes before nginx_ because nginx_ is given ws_->port().
    // The served iqd.json is exactly 10 bytes, which FetchPrintsStatusFieldsAndBody checks.
    static void SetUpTestSuite() {
        CertificateSuite::SetUpTestSuite();
        ws_ = std::make_unique<net_test::PythonWsServer>();
        secureWs_ = std::make_unique<net_test::PythonWsServer>(certs().selfSignedCert(), certs().selfSignedKey());
        nginx_ = std::make_unique<net_test::NginxServer>(certs().serverCert(), certs().serverKey(), ws_->port());
        nginx_->addFile("iqd.json", "{\"tool\":1}");
    }
    // Stops the servers in the reverse order of their start: nginx_ first, since it was given
    // ws_'s port, and the certificate suite last.
    static void TearDownTestSuite() {
        nginx_.reset();
        secureWs_.reset();
        ws_.reset();
        CertificateSuite::TearDownTestSuite();
    }
    static std::unique_ptr<net_test::PythonWsServer> ws_;
    static std::unique_ptr<net_test::PythonWsServer> secureWs_;
    static std::unique_ptr<net_test::NginxServer> nginx_;
};

// These are the out-of-class definitions the static members need. They stay null until
// SetUpTestSuite runs.
std::unique_ptr<net_test::PythonWsServer> NetTool::ws_;
std::unique_ptr<net_test::PythonWsServer> NetTool::secureWs_;
std::unique_ptr<net_test::NginxServer> NetTool::nginx_;

class NetToolUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

// Every malformed command line must end with exit status 2 and some message on standard error.
TEST_P(NetToolUsage, ExitsWithTwo) {
    net_test::ProcessResult result = tool(GetParam());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(result.err.empty());
}

// The cases are a missing URL, an unknown scheme, a non-numeric timeout, an unknown option, an
// unclosed IPv6 bracket, --count without a value, and a negative count.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, NetToolUsage,
    ::testing::Values(std::vector<std::string>{"fetch"}, std::vector<std::string>{"fetch", "ftp://h/x"},
                      std::vector<std::string>{"fetch", "http://h", "--timeout", "soon"},
                      std::vector<std::string>{"fetch", "http://h", "--bogus"}, std::vector<std::string>{"ws"},
                      std::vector<std::string>{"ws", "http://[::1"}, std::vector<std::string>{"ws", "ws://h", "--count"},
                      std::vector<std::string>{"ws", "ws://h", "--count", "-1"}));

TEST(NetToolErrors, InvalidUrlIsNotEchoedSinceItMayHoldAToken) {
    for (const char* command : {"fetch", "ws"}) {
        // The fragment carries a made-up token. The message names only the scheme, and the check
        // for "secret-value" proves no other part of the URL is echoed.
        net_test::ProcessResult result = tool({command, "ftp://h/#token=secret-value"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.err, StartsWith(std::string("quorvan-net ") + command + ": invalid URL: unknown scheme ftp\n"));
        EXPECT_EQ(result.err.find("secret-value"), std::string::npos);
    }
}

TEST_F(NetTool, FetchPrintsStatusFieldsAndBody) {
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(nginx_->httpPort()) + "/iqd.json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("HTTP 200\n"));
    EXPECT_THAT(result.out, HasSubstr("\ncontent-length: 10\n"));
    // The output is the status line, then lower-case header fields, a blank line, and the body
    // with no trailing newline.
    EXPECT_THAT(result.out, ::testing::EndsWith("\n\n{\"tool\":1}"));
}

TEST_F(NetTool, FetchOfAMissingDocumentIsStillAnAnswer) {
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(nginx_->httpPort()) + "/none"});
    // A 404 is printed like any other answer, and the exit status stays 0.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, StartsWith("HTTP 404\n"));
}

TEST_F(NetTool, FetchFromAnUntrustedServerPrintsTheFingerprintThenWorksWithThePin) {
    const std::string url = "https://localhost:" + std::to_string(nginx_->tlsPort()) + "/iqd.json";
    const std::string pin = pinOf(certs().serverCert());
    auto refused = tool({"fetch", url, "--timeout", "3000"});
    // Status 3 marks an untrusted certificate. Standard error gives the reason and then a line
    // with the fingerprint to pin.
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.err, StartsWith("certificate for localhost not trusted: "));
    EXPECT_THAT(refused.err, HasSubstr("\nfingerprint: " + pin + "\n"));

    auto pinned = tool({"fetch", url, "--pin", pin});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_THAT(pinned.out, ::testing::EndsWith("{\"tool\":1}"));
}

TEST_F(NetTool, AWrongPinSaysSoBeforeTheReason) {
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx_->tlsPort()) + "/iqd.json";
    const std::string wrongPin = pinOf(certs().selfSignedCert());
    auto refused = tool({"fetch", url, "--pin", wrongPin, "--timeout", "3000"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.err,
              "certificate for 127.0.0.1 not trusted: the certificate does not match the pinned fingerprint; issued by "
              "an unknown or untrusted authority\nfingerprint: " +
                  pinOf(certs().serverCert()) + "\n");
}

// A loopback port that listens but never accepts: a connection attempt stays queued there.
class QuietListener {
public:
    int port() const { return listener_.port(); }
    // Checked after the tool has ended, so any connection it made is queued by now.
    bool wasCalled() const {
        // A listening socket polls readable when a connection waits in its queue. The zero timeout
        // makes this a check, not a wait.
        pollfd entry{listener_.fd(), POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

private:
    net_test::LoopbackListener listener_{4};
};

TEST(NetToolPins, AMalformedPinIsAUsageErrorBeforeAnyConnection) {
    // A well-formed 95-character pin. The five variants below are each refused: "zz", empty,
    // upper-case, without colons, and cut to 94 characters.
    const std::string good = "0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string withoutColons;
    for (char c : good)
        if (c != ':') withoutColons.push_back(c);
    QuietListener listener;
    const std::string address = "127.0.0.1:" + std::to_string(listener.port());
    const std::vector<std::vector<std::string>> commands = {
        {"fetch", "https://" + address + "/"},
        {"ws", "wss://" + address + "/"},
        {"probe", "https://" + address},
        {"stream", "https://" + address, "--serial", "S", "--frames", "1", "-o", "-"},
    };
    // Each of the four commands runs with each of the five pins, 20 runs in all. Every run must
    // fail as a usage error with the same explanation.
    for (const std::vector<std::string>& command : commands) {
        for (const std::string& pin : {std::string("zz"), std::string(), upper, withoutColons, good.substr(0, 94)}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--pin", pin});
            net_test::ProcessResult result = tool(args);
            EXPECT_EQ(result.exitCode, 2) << command[0] << " --pin " << pin;
            EXPECT_THAT(result.err, HasSubstr("--pin: expected a SHA-256 fingerprint, 32 lower-case hex pairs joined "
                                              "by ':' (as printed after \"fingerprint:\")"))
                << command[0];
        }
    }
    // Each run has ended by now, so any connection attempt would already be queued. An empty queue
    // shows the pin was checked before connecting.
    EXPECT_FALSE(listener.wasCalled()) << "a command connected although its pin was malformed";
}

TEST_F(NetTool, FetchFromNowhereIsANetworkError) {
    // Nothing listens on this port, so the connection is refused. That gives exit status 1 and a
    // message naming the address.
    int port = test_common::freeLoopbackPort();
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "connection refused (127.0.0.1:" + std::to_string(port) + ")\n");
}

TEST_F(NetTool, WsSendsAndPrintsMessages) {
    // The server's messages come back as sent. Text is printed as is, and the 3-byte binary
    // message is printed by its size; --count 2 ends the command after two messages.
    auto result = tool({"ws", "ws://127.0.0.1:" + std::to_string(ws_->port()), "--send", "hello", "--send", "binary:3",
                        "--count", "2"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "hello\nbinary 3 bytes\n");
}

TEST_F(NetTool, WsStopsAtTheTimeOut) {
    auto result = tool({"ws", "http://127.0.0.1:" + std::to_string(ws_->port()), "--send", "once", "--timeout", "500"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "once\n");
}

TEST_F(NetTool, WsReportsACloseFromTheServer) {
    // The server closes with code 4005 and the given reason. The tool prints both and exits with
    // status 4.
    auto result = tool({"ws", "ws://127.0.0.1:" + std::to_string(ws_->port()), "--send", "close:4005:server full"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "closed 4005 server full\n");
}

TEST_F(NetTool, WssNeedsThePinOfASelfSignedServer) {
    const std::string url = "wss://localhost:" + std::to_string(secureWs_->port());
    const std::string pin = pinOf(certs().selfSignedCert());
    // Without a pin, the self-signed wss server is refused with status 3 and its fingerprint is
    // shown. With that pin, one message goes out and comes back.
    auto refused = tool({"ws", url, "--send", "x", "--count", "1"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.err, HasSubstr("fingerprint: " + pin));
    auto pinned = tool({"ws", url, "--pin", pin, "--send", "x", "--count", "1"});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_EQ(pinned.out, "x\n");
}

TEST_F(NetTool, WsThroughTheTlsProxy) {
    const std::string url = "wss://localhost:" + std::to_string(nginx_->tlsPort()) + "/ws/control";
    // The request goes through nginx_ on its TLS port, pinned with the server certificate. The
    // reply to "path" is /control, not /ws/control.
    auto result = tool({"ws", url, "--pin", pinOf(certs().serverCert()), "--send", "path",
                        "--count", "1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "/control\n");
}

}  // namespace
