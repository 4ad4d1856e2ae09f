// The fetch and ws subcommands of the quorvan-net tool, run as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/free_port.h"
#include "support/certificates.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/real_servers.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

net_test::ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVAN_NET_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return net_test::runProcess(argv);
}

class NetTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates_ = std::make_unique<net_test::Certificates>();
        ws_ = std::make_unique<net_test::PythonWsServer>();
        secureWs_ = std::make_unique<net_test::PythonWsServer>(certificates_->selfSignedCert(),
                                                               certificates_->selfSignedKey());
        nginx_ = std::make_unique<net_test::NginxServer>(certificates_->serverCert(), certificates_->serverKey(),
                                                         ws_->port());
        nginx_->addFile("iqd.json", "{\"tool\":1}");
    }
    static void TearDownTestSuite() {
        nginx_.reset();
        secureWs_.reset();
        ws_.reset();
        certificates_.reset();
    }
    static std::unique_ptr<net_test::Certificates> certificates_;
    static std::unique_ptr<net_test::PythonWsServer> ws_;
    static std::unique_ptr<net_test::PythonWsServer> secureWs_;
    static std::unique_ptr<net_test::NginxServer> nginx_;
};

std::unique_ptr<net_test::Certificates> NetTool::certificates_;
std::unique_ptr<net_test::PythonWsServer> NetTool::ws_;
std::unique_ptr<net_test::PythonWsServer> NetTool::secureWs_;
std::unique_ptr<net_test::NginxServer> NetTool::nginx_;

class NetToolUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NetToolUsage, ExitsWithTwo) {
    net_test::ProcessResult result = tool(GetParam());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(result.err.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, NetToolUsage,
    ::testing::Values(std::vector<std::string>{"fetch"}, std::vector<std::string>{"fetch", "ftp://h/x"},
                      std::vector<std::string>{"fetch", "http://h", "--timeout", "soon"},
                      std::vector<std::string>{"fetch", "http://h", "--bogus"}, std::vector<std::string>{"ws"},
                      std::vector<std::string>{"ws", "http://[::1"}, std::vector<std::string>{"ws", "ws://h", "--count"},
                      std::vector<std::string>{"ws", "ws://h", "--count", "-1"}));

TEST(NetToolErrors, InvalidUrlIsNotEchoedSinceItMayHoldAToken) {
    for (const char* command : {"fetch", "ws"}) {
        net_test::ProcessResult result = tool({command, "ftp://h/#token=secret-value"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.err, StartsWith("invalid URL"));
        EXPECT_EQ(result.err.find("secret-value"), std::string::npos);
    }
}

TEST_F(NetTool, FetchPrintsStatusFieldsAndBody) {
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(nginx_->httpPort()) + "/iqd.json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("HTTP 200\n"));
    EXPECT_THAT(result.out, HasSubstr("\ncontent-length: 10\n"));
    EXPECT_THAT(result.out, ::testing::EndsWith("\n\n{\"tool\":1}"));
}

TEST_F(NetTool, FetchOfAMissingDocumentIsStillAnAnswer) {
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(nginx_->httpPort()) + "/none"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, StartsWith("HTTP 404\n"));
}

TEST_F(NetTool, FetchFromAnUntrustedServerPrintsTheFingerprintThenWorksWithThePin) {
    const std::string url = "https://localhost:" + std::to_string(nginx_->tlsPort()) + "/iqd.json";
    const std::string pin = net_test::opensslFingerprint(certificates_->serverCert());
    auto refused = tool({"fetch", url, "--timeout", "3000"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.err, StartsWith("certificate for localhost not trusted: "));
    EXPECT_THAT(refused.err, HasSubstr("\nfingerprint: " + pin + "\n"));

    auto pinned = tool({"fetch", url, "--pin", pin});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_THAT(pinned.out, ::testing::EndsWith("{\"tool\":1}"));
}

TEST_F(NetTool, FetchFromNowhereIsANetworkError) {
    int port = test_common::freeLoopbackPort();
    auto result = tool({"fetch", "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "connection refused (127.0.0.1:" + std::to_string(port) + ")\n");
}

TEST_F(NetTool, WsSendsAndPrintsMessages) {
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
    auto result = tool({"ws", "ws://127.0.0.1:" + std::to_string(ws_->port()), "--send", "close:4005:server full"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "closed 4005 server full\n");
}

TEST_F(NetTool, WssNeedsThePinOfASelfSignedServer) {
    const std::string url = "wss://localhost:" + std::to_string(secureWs_->port());
    const std::string pin = net_test::opensslFingerprint(certificates_->selfSignedCert());
    auto refused = tool({"ws", url, "--send", "x", "--count", "1"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(refused.err, HasSubstr("fingerprint: " + pin));
    auto pinned = tool({"ws", url, "--pin", pin, "--send", "x", "--count", "1"});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_EQ(pinned.out, "x\n");
}

TEST_F(NetTool, WsThroughTheTlsProxy) {
    const std::string url = "wss://localhost:" + std::to_string(nginx_->tlsPort()) + "/ws/control";
    auto result = tool({"ws", url, "--pin", net_test::opensslFingerprint(certificates_->serverCert()), "--send", "path",
                        "--count", "1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "/control\n");
}

}  // namespace
