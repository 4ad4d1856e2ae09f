/*
 * Tests the discovery report: listed filters the answers, text prints one line per entry, and json
 * prints a fixed-order object. Found pairs an https-or-http flag with a discovered server.
 * kAnswers mixes our servers with a foreign one, a lowercase name and a zero port, so that each
 * rule has a case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery_report.h"

namespace discovery_test {
namespace {

using discovery_report::Found;

// secure selects https, which json reports as the _https._tcp.local service and text uses as the
// link scheme.
Found found(bool secure, const std::string& name, const std::string& host, int port, std::vector<std::string> txt = {}) {
    return Found{secure, quorvan_net::DiscoveredServer{name, host, port, std::move(txt)}};
}

const std::vector<Found> kAnswers = {
    found(true, "Quorvan Test Rack", "10.99.0.1", 8443, {"path=/"}),
    found(true, "Office Printer", "10.99.0.5", 443),
    found(true, "quorvan lower case", "10.99.0.6", 8443),
    found(false, "Quorvan Test Rack", "10.99.0.1", 8073),
    found(false, "Quorvan Portless", "10.99.0.7", 0),
};

TEST(DiscoveryReport, OnlyOurServersWithAUsableAddressBecomeLinks) {
    // The lowercase name counts as foreign, so the name check is case-sensitive; Portless is ours
    // but port 0 gives it no usable link, leaving only the two Rack entries.
    const auto listed = discovery_report::listed(kAnswers, false);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(discovery_report::text(listed, false),
              "https://10.99.0.1:8443  Quorvan Test Rack\n"
              "http://10.99.0.1:8073  Quorvan Test Rack\n");
}

TEST(DiscoveryReport, AllListsEveryAnswerWithItsTextsAndWhetherItIsOurs) {
    const auto listed = discovery_report::listed(kAnswers, true);
    ASSERT_EQ(listed.size(), kAnswers.size());
    // With all, every answer keeps its input order: texts follow the name, foreign entries are
    // marked, 443 on https is left out of the link, and port 0 prints "-" instead of a link.
    EXPECT_EQ(discovery_report::text(listed, true),
              "https://10.99.0.1:8443  Quorvan Test Rack  path=/\n"
              "https://10.99.0.5  Office Printer  (not a Quorvan server)\n"
              "https://10.99.0.6:8443  quorvan lower case  (not a Quorvan server)\n"
              "http://10.99.0.1:8073  Quorvan Test Rack\n"
              "-  Quorvan Portless\n");
}

TEST(DiscoveryReport, JsonHasEveryFieldInOrder) {
    const std::vector<Found> two = {kAnswers[0], kAnswers[1]};
    EXPECT_EQ(discovery_report::json(two),
              "{\"servers\":["
              "{\"link\":\"https://10.99.0.1:8443\",\"name\":\"Quorvan Test Rack\",\"service\":\"_https._tcp.local\","
              "\"host\":\"10.99.0.1\",\"port\":8443,\"txt\":[\"path=/\"],\"quorvan\":true},"
              "{\"link\":\"https://10.99.0.5\",\"name\":\"Office Printer\",\"service\":\"_https._tcp.local\","
              "\"host\":\"10.99.0.5\",\"port\":443,\"txt\":[],\"quorvan\":false}]}\n");
    // An empty list still yields the servers key with an empty array.
    EXPECT_EQ(discovery_report::json({}), "{\"servers\":[]}\n");
}

// Names come from anyone on the network: nothing in them may steer a terminal or break JSON.
TEST(DiscoveryReport, NamesAreMadeSafeForTerminalsAndJson) {
    // ESC, BEL and U+009B sent as UTF-8 come out as visible escapes, so they cannot act as
    // terminal controls.
    const std::string text = discovery_report::text({found(true, "Quorvan\x1B]0;t\x07\xC2\x9B", "10.0.0.1", 1, {})}, true);
    EXPECT_NE(text.find("Quorvan\\x1b]0;t\\x07\\u009b"), std::string::npos) << text;
    // In JSON the quotes get JSON escapes, while the control byte and the invalid 0xFF byte become
    // a backslash-x escape whose backslash is itself escaped.
    const std::string json = discovery_report::json({found(true, "Quorvan \"x\"\x01", "10.0.0.1", 1, {"k=\xFF"})});
    EXPECT_NE(json.find("\"name\":\"Quorvan \\\"x\\\"\\\\x01\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"txt\":[\"k=\\\\xff\"]"), std::string::npos) << json;
}

}  // namespace
}  // namespace discovery_test
