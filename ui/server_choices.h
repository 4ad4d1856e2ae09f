#pragma once

// The server combo: servers with saved settings and those found on the network.

#include <set>
#include <string>
#include <vector>

#include "discovery/discover_servers.h"

namespace quorvan_ui {

struct ServerListView {
    std::vector<std::string> list;  // keys, byte-wise ascending, no duplicates
    std::string items;              // combo text; found ones marked "  (on this network)"
    int index = -1;                 // of `current`, or -1
};
ServerListView buildServerList(const std::set<std::string>& saved, const std::vector<std::string>& found,
                               const std::string& current);

// The links of the answers that are our servers ("Quorvan..." instances with a usable
// address), in answer order.
std::vector<std::string> discoveredLinks(const std::vector<quorvan_net::DiscoveredServer>& answers, bool secure);

}  // namespace quorvan_ui
