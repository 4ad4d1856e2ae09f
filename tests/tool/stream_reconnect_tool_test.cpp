// `quorvan-net stream` when the server falls silent or goes away: the end of the stream
// without --reconnect, a stream that waits and comes back with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::ToolProcess;
using tool_test::ToolSimTest;

using StreamReconnectTool = ToolSimTest;

// Puts the subcommand, the link and the serial first, then appends `more`.
std::vector<std::string> streamArgs(const std::string& link, std::vector<std::string> more) {
    std::vector<std::string> args = {"stream", link, "--serial", "SIM1A0001"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(StreamReconnectTool, ASilentServerEndsTheStreamWithTheReason) {
    startSim();
    // The server is stalled for 5000 ms, longer than the 2 s --stall-timeout, so the tool gives up
    // first and ends with status 1.
    ToolProcess tool(streamArgs(link(), {"--stall-timeout", "2", "-o", file("rec.f32")}));
    // The stall is sent only once a streaming line shows that the stream is running.
    ASSERT_FALSE(tool.waitForErrorLine("streaming |").empty()) << tool.err();
    ASSERT_EQ(sim->command("stall 5000"), "ok stall 5000");
    EXPECT_EQ(tool.wait(), 1) << tool.err();
    EXPECT_THAT(tool.err(), HasSubstr("failed: no data from the server for 2 s"));
}

TEST_F(StreamReconnectTool, WithReconnectAStreamOutlivesARestartOfTheServer) {
    startSim();
    // The ports are kept so that the restarted simulator listens where the tool's link points.
    const std::string port = std::to_string(sim->port());
    const std::string altPort = std::to_string(sim->altPort());
    ToolProcess tool(streamArgs(link(), {"--reconnect", "--control-stdin", "--status-json", "-o", file("rec.f32")}));
    ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();

    ASSERT_TRUE(sim->stop());
    const std::string waiting = tool.waitForErrorLine([](const std::string& line) {
        const quorvan_net::JsonValue v = tool_test::statusOf(line);
        return quorvan_net::flagMember(v, "reconnecting") &&
               quorvan_net::stringMember(v, "message").rfind("Connection lost (", 0) == 0;
    });
    ASSERT_FALSE(waiting.empty()) << tool.err();
    // The frames delivered before the loss, so the wait below can tell new samples from old ones.
    const double framesBefore = quorvan_net::numberMember(tool_test::statusOf(waiting), "frames");

    startSim({"--no-tls", "--port", port, "--alt-port", altPort});
    const std::string back = tool.waitForErrorLine([&](const std::string& line) {
        const quorvan_net::JsonValue v = tool_test::statusOf(line);
        // Looks from the first line, for up to 30 s, for state 3 with exactly one reconnection and
        // more frames than before the loss; a stop then ends the run with status 0.
        return quorvan_net::intMember(v, "state", -1) == 3 && quorvan_net::intMember(v, "reconnections", -1) == 1 &&
               quorvan_net::numberMember(v, "frames") > framesBefore;
    }, 0, 30000);
    ASSERT_FALSE(back.empty()) << tool.err();
    tool.writeInput("stop\n");
    EXPECT_EQ(tool.wait(), 0) << tool.err();
}

}  // namespace
