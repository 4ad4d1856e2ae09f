// `quorvan-net stream` against the simulator: sample formats, the answer to "take", and the
// final report's throughput.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_client.h"
#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::readFile;
using tool_test::runTool;
using tool_test::ToolProcess;
using tool_test::ToolSimTest;

using StreamFormats = ToolSimTest;

constexpr const char* kSerial = "SIM1A0001";
// The simulator's largest packet: what one stream item may deliver beyond a cut.
constexpr size_t kPacketFrames = 16384;

std::vector<std::string> streamArgs(const std::string& link, std::vector<std::string> more) {
    std::vector<std::string> args = {"stream", link, "--serial", kSerial};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// "..., 1234.5 kB/s, ..." of a text status line; negative when there is none.
double kilobytesPerSecondOf(const std::string& line) {
    const size_t unit = line.find(" kB/s,");
    const size_t start = line.rfind(", ", unit);
    if (unit == std::string::npos || start == std::string::npos) return -1;
    return std::atof(line.substr(start + 2, unit - start - 2).c_str());
}

// The recording in each format is the beginning of what `decode` makes of the recorded items
// in that format; the SigMF datatype names it; the final report's throughput is the run's.
TEST_F(StreamFormats, EachFormatRecordsWhatTheItemsDecodeToAndSaysSo) {
    startSim();
    const struct {
        const char* format;
        size_t frameBytes;
        const char* datatype;
        bool json;
    } cases[] = {{"cs16", 4, "ci16_le", true}, {"cu8", 2, "cu8", false}, {"cf32", 8, "cf32_le", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<std::string> args = {"--frames", "150000", "--format", c.format, "--sigmf",
                                         "-o", file("rec"), "--items", file("rec.items")};
        if (c.json) args.push_back("--status-json");
        const auto result = runTool(streamArgs(link(), args));
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string samples = readFile(file("rec.sigmf-data"));
        ASSERT_EQ(samples.size(), 150000 * c.frameBytes);
        const auto meta = protocol_test::parsed(readFile(file("rec.sigmf-meta")));
        EXPECT_EQ(quorvan_net::stringMember(quorvan_net::member(meta, "global"), "core:datatype"), c.datatype);

        const auto decoded = runTool({"decode", file("rec.items"), "-o", file("replay"), "--format", c.format});
        ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
        const std::string replay = readFile(file("replay"));
        ASSERT_GE(replay.size(), samples.size());
        EXPECT_LT(replay.size(), samples.size() + kPacketFrames * c.frameBytes);
        EXPECT_TRUE(replay.compare(0, samples.size(), samples) == 0) << "the replay differs from the recording";

        const std::string last = tool_test::lastLine(result.err);
        if (c.json) {
            const auto status = tool_test::statusOf(last);
            EXPECT_TRUE(quorvan_net::flagMember(status, "final")) << last;
            EXPECT_GT(quorvan_net::numberMember(status, "kbps"), 0) << last;
            EXPECT_GT(quorvan_net::numberMember(status, "received_bytes"), 0) << last;
        } else {
            EXPECT_THAT(last, ::testing::StartsWith("stopped")) << last;
            EXPECT_GT(kilobytesPerSecondOf(last), 0) << last;
        }
    }
}

TEST(StreamFormatsUsage, AnUnknownFormatIsAUsageErrorNamingTheFormats) {
    const auto result = runTool({"stream", "http://h", "--serial", "S", "--format", "cs8"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("--format: expected one of cf32|cs16|cu8"));
    EXPECT_THAT(result.err, HasSubstr("usage: quorvan-net stream"));
}

// "take" on a server that keeps control for those with a token: with the token it is taken;
// a listener without one is told to paste the link with it; a token that gives no control
// is refused with the server's reason. In the latter two, another user runs the receiver.
TEST_F(StreamFormats, TakeTellsWhatTheServerAnswered) {
    const std::string token = "tok-5d1e";
    const struct {
        const char* name;
        const char* linkToken;
        bool occupied;
        std::string answer;
    } cases[] = {
        {"with the token", "tok-5d1e", false, "{\"take\":\"taken\"}"},
        {"without a token", "", true, "{\"take\":\"needs_token\",\"link\":\"http://127.0.0.1:PORT/#token=...\"}"},
        {"a token that gives no control", "stale", true,
         "{\"take\":\"refused\",\"reason\":\"not allowed: a token with control rights is needed\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSim({"--no-tls", "--token", token});
        std::unique_ptr<sim_test::SimClient> occupant;
        if (c.occupied) {
            occupant = std::make_unique<sim_test::SimClient>(sim->port());
            occupant->greet(token);
            occupant->start(kSerial, 2e6, 100e6);
        }
        ToolProcess tool(streamArgs(link(false, c.linkToken), {"--control-stdin", "--status-json", "-o", file("rec")}));
        ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();
        tool.writeInput("take\n");
        std::string answer = c.answer;
        const size_t port = answer.find("PORT");
        if (port != std::string::npos) answer.replace(port, 4, std::to_string(sim->port()));
        EXPECT_FALSE(tool.waitForErrorLine(answer).empty()) << tool.err();
        tool.writeInput("stop\n");
        EXPECT_EQ(tool.wait(), 0) << tool.err();
        EXPECT_EQ(tool.err().find("tok-5d1e"), std::string::npos) << "the token is never shown";
        occupant.reset();
        EXPECT_TRUE(sim->stop()) << "the simulator did not stop cleanly";
        sim.reset();
    }
}

}  // namespace
