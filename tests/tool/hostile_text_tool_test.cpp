// The tool against a server that writes terminal escapes into everything it says: names and
// serials, a refusal's body, a message, a close reason, a header. The tool shows them and a
// terminal obeys none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/clean_text.h"
#include "support/hostile_server.h"
#include "support/ws_frames.h"
#include "tool_sim_support.h"

namespace {

using net_test::HostilePlan;
using net_test::HostileServer;
using quorvan_net::cleanText;
using quorvan_net::TextLayout;
using tool_test::runTool;

// Title, clear screen, clipboard, C1 CSI in UTF-8 and a right-to-left override, raw and as
// JSON escapes.
const std::string kHostile = "\x1B]0;owned\x07\x1B[2J\x1B]52;c;b3duZWQ=\x07\xC2\x9B" "2J\xE2\x80\xAE";
const std::string kHostileJson = "\\u001b]0;owned\\u0007\\u001b[2J\\u001b]52;c;b3duZWQ=\\u0007\\u009b2J\\u202e";
const std::string kShown = "\\x1b]0;owned";

std::string textFrame(const std::string& text) { return net_test::serverFrame(1, text); }

std::string closeFrame(int code, const std::string& reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xff);
    return net_test::serverFrame(8, payload + reason);
}

HostilePlan hostileDevices() {
    HostilePlan plan = HostilePlan::describing("{}");
    plan.frames = {textFrame(R"({"type":"welcome","features":[]})"),
                   textFrame(R"({"type":"devices","devices":[{"serial":"S)" + kHostileJson + R"(","hwVer":129,)"
                             R"("usb":{"name":"N)" + kHostileJson + R"("},"rates":[2000000]}]})")};
    return plan;
}

HostilePlan refusedUpgrade() {
    HostilePlan plan = HostilePlan::describing("{}");
    plan.upgrade = [](const std::string&) { return HostilePlan::httpAnswer(403, kHostile + "\r\n"); };
    return plan;
}

HostilePlan messageThenClose() {
    HostilePlan plan;
    plan.frames = {textFrame(kHostile), closeFrame(4000, kHostile)};
    return plan;
}

HostilePlan hostileHeader() {
    HostilePlan plan;
    plan.description = HostilePlan::httpAnswer(200, "{}", "X-Note: " + kHostile + "\r\n");
    return plan;
}

// What the tool printed before a blank line: fetch's status and header fields.
std::string head(const std::string& out) { return out.substr(0, out.find("\n\n")); }

TEST(HostileText, EveryOutputOfTheServersWordsIsShownNotObeyed) {
    const struct {
        const char* road;
        HostilePlan (*plan)();
        const char* command;
        const char* path;               // after the server's address
        std::vector<std::string> args;  // after the address
        int exitStatus;
        bool onStdout;
    } roads[] = {
        {"probe: names and serials", hostileDevices, "probe", "", {}, 0, true},
        {"probe --json: names and serials", hostileDevices, "probe", "", {"--json"}, 0, true},
        {"probe: a refusal's body", refusedUpgrade, "probe", "", {}, 1, false},
        {"ws: a message and a close reason", messageThenClose, "ws", "/iq", {}, 4, true},
        {"fetch: a header field", hostileHeader, "fetch", "/iqd.json", {}, 0, true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        HostileServer server(road.plan());
        const std::string command = road.command;
        std::vector<std::string> args = {command, "http://127.0.0.1:" + std::to_string(server.port()) + road.path};
        args.insert(args.end(), road.args.begin(), road.args.end());
        const tool_test::ToolResult result = runTool(args);
        EXPECT_EQ(result.exitStatus, road.exitStatus) << result.err;
        const std::string shown = command == "fetch" ? head(result.out) : road.onStdout ? result.out : result.err;
        EXPECT_EQ(cleanText(shown, TextLayout::kBlock), shown);
        EXPECT_NE(shown.find(kShown), std::string::npos) << shown;
        EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << result.err;
    }
}

}  // namespace
