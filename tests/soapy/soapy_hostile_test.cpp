// The SoapySDR module against a server that writes terminal escapes into its serials and its
// refusal: programs print what a find returns and what the module logs and throws, so none of
// it may steer their terminal.
#include <SoapySDR/Logger.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/clean_text.h"
#include "soapy/quorvan_find.h"
#include "support/hostile_server.h"
#include "support/ws_frames.h"

namespace quorvan_soapy {
namespace {

using net_test::HostilePlan;
using net_test::HostileServer;

const std::string kHostileJson = "\\u001b]0;owned\\u0007\\u009b2J\\u202e";

std::mutex logMutex;
std::vector<std::string> logLines;
void keepLog(const SoapySDRLogLevel, const char* message) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.push_back(message);
}

class SoapyHostileTest : public ::testing::Test {
protected:
    void SetUp() override { SoapySDR::registerLogHandler(&keepLog); }
    // Every log line from the test must be clean, checked after keepLog is removed; clearing here
    // leaves the next test an empty log.
    void TearDown() override {
        SoapySDR::registerLogHandler(nullptr);
        std::lock_guard<std::mutex> lock(logMutex);
        for (const std::string& line : logLines) expectClean(line);
        logLines.clear();
    }
    // Clean means cleanText would leave the text unchanged and it holds no ESC byte.
    static void expectClean(const std::string& text) {
        EXPECT_EQ(quorvan_net::cleanText(text), text);
        EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    }
    static std::string link(const HostileServer& server) {
        return "http://127.0.0.1:" + std::to_string(server.port());
    }
    static bool logHolds(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const std::string& line : logLines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SoapyHostileTest, AReceiverWhoseSerialWouldSteerATerminalIsNotListed) {
    HostilePlan plan = HostilePlan::describing("{}");
    // A welcome, then one devices frame listing a plain serial and one with the hostile characters
    // appended.
    plan.frames = {net_test::serverFrame(1, R"({"type":"welcome","features":[]})"),
                   net_test::serverFrame(1, R"({"type":"devices","devices":[{"serial":"GOOD1","hwVer":129},)"
                                            R"({"serial":"BAD)" + kHostileJson + R"(","hwVer":129}]})")};
    HostileServer server(plan);
    const SoapySDR::KwargsList found = findQuorvan({{"link", link(server)}});
    // Only the plain receiver is listed; the other is dropped rather than cleaned and kept, and
    // the log names it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().at("serial"), "GOOD1");
    EXPECT_TRUE(logHolds("not listed")) << "the receiver left out is named, cleaned";
}

TEST_F(SoapyHostileTest, ARefusalsBodyReachesTheErrorAndTheLogCleaned) {
    HostilePlan plan = HostilePlan::describing("{}");
    plan.upgrade = [](const std::string&) {
        // The stream's upgrade is refused with 403 and a body of raw escape bytes, this time not
        // JSON-escaped.
        return HostilePlan::httpAnswer(403, "\x1B]0;owned\x07\xC2\x9B" "2J\xE2\x80\xAE\r\n");
    };
    HostileServer server(plan);
    std::string thrown;
    try {
        std::unique_ptr<SoapySDR::Device> device(makeQuorvan({{"link", link(server)}}));
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    ASSERT_FALSE(thrown.empty()) << "a refused stream cannot be opened";
    expectClean(thrown);
    // The body does reach the error, but the ESC byte shows as the text \x1b.
    EXPECT_NE(thrown.find("\\x1b]0;owned"), std::string::npos) << thrown;
    // A find against the same refusing server lists nothing, and its failure goes to the log in
    // the same cleaned form.
    EXPECT_TRUE(findQuorvan({{"link", link(server)}}).empty());
    EXPECT_TRUE(logHolds("\\x1b]0;owned")) << "the find's failure is logged, cleaned";
}

}  // namespace
}  // namespace quorvan_soapy
