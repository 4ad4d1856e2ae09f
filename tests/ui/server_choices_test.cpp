/*
 * Tests how the server menu merges saved addresses with ones found on the local network, and how
 * discovery answers become links. buildServerList returns the sorted, de-duplicated addresses
 * together with the NUL-separated combo text, which marks found servers, and the index of the
 * current address. discoveredLinks keeps only answers named with the right prefix that have a
 * usable host and port.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/server_choices.h"

namespace quorvan_ui {
namespace {

TEST(ServerChoices, SavedAndFoundServersSortedOnceWithTheFoundMarked) {
    const ServerListView view = buildServerList({"https://b.example", "http://a.example:8073"},
                                                {"https://b.example", "https://10.0.0.2:8443", "https://b.example"},
                                                "https://b.example");
    EXPECT_EQ(view.list, (std::vector<std::string>{"http://a.example:8073", "https://10.0.0.2:8443", "https://b.example"}));
    // sizeof includes the literal's own final NUL, which supplies the NUL that closes the list.
    const char expected[] = "http://a.example:8073\0https://10.0.0.2:8443  (on this network)\0"
                            "https://b.example  (on this network)\0";
    EXPECT_EQ(view.items, std::string(expected, sizeof(expected)));
    EXPECT_EQ(view.index, 2);
}

TEST(ServerChoices, NoServersAndAnUnknownCurrent) {
    // An empty list still carries the closing NUL. A current address not in the list gives index
    // -1.
    const ServerListView empty = buildServerList({}, {}, "");
    EXPECT_TRUE(empty.list.empty());
    EXPECT_EQ(empty.items, std::string(1, '\0'));
    EXPECT_EQ(empty.index, -1);
    EXPECT_EQ(buildServerList({"http://a"}, {}, "http://b").index, -1);
}

quorvan_net::DiscoveredServer answer(const std::string& name, const std::string& host, int port) {
    quorvan_net::DiscoveredServer s;
    s.name = name;
    s.host = host;
    s.port = port;
    return s;
}

TEST(ServerChoices, OnlyOurServersWithAUsableAddressBecomeLinks) {
    // Only the first and last answers qualify. The others have the wrong case, a different name,
    // an empty host, port 0, port 70000, or "Quo", which is shorter than the prefix. The second
    // argument chooses https or http for the links.
    const std::vector<quorvan_net::DiscoveredServer> answers{
        answer("Quorvan Test Rack", "10.99.0.1", 8443),
        answer("quorvan lower case", "10.99.0.2", 8443),  // the prefix is case-sensitive
        answer("Printer", "10.99.0.3", 631),
        answer("Quorvan", "", 8443),
        answer("Quorvan no port", "10.99.0.4", 0),
        answer("Quorvan big port", "10.99.0.4", 70000),
        answer("Quo", "10.99.0.5", 80),
        answer("Quorvan plain", "10.99.0.6", 8073),
    };
    EXPECT_EQ(discoveredLinks(answers, true),
              (std::vector<std::string>{"https://10.99.0.1:8443", "https://10.99.0.6:8073"}));
    EXPECT_EQ(discoveredLinks({answer("Quorvan plain", "10.99.0.6", 8073)}, false),
              (std::vector<std::string>{"http://10.99.0.6:8073"}));
}

}  // namespace
}  // namespace quorvan_ui
