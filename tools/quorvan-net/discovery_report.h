#pragma once

// Servers found on the network, as links a user can paste, or as one JSON object.

#include <string>
#include <vector>

#include "discovery/discover_servers.h"

namespace discovery_report {

struct Found {
    bool secure = false;  // announced as "_https._tcp.local"
    quorvan_net::DiscoveredServer server;
};

// The link to paste ("https://10.0.0.7:8443"), or "" when the answer has no usable port.
std::string link(const Found& found);

// The answers to list: our servers with a link, or with `all` every answer.
std::vector<Found> listed(const std::vector<Found>& answers, bool all);

// One line per server: "LINK  NAME"; with `all`, also its TXT strings and whether it is ours.
std::string text(const std::vector<Found>& servers, bool all);
// {"servers":[{"link":…,"name":…,"service":…,"host":…,"port":…,"txt":[…],"quorvan":…},…]}
std::string json(const std::vector<Found>& servers);

}  // namespace discovery_report
