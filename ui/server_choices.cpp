/*
 * Builds what the server combo shows: buildServerList merges saved keys with keys found on the
 * network into one sorted list without duplicates, marks the found ones and finds the current
 * key's index. discoveredLinks turns discovery answers into link texts.
 */
#include "ui/server_choices.h"

#include <algorithm>

#include "net/url.h"
#include "ui/menu_text.h"

namespace quorvan_ui {

ServerListView buildServerList(const std::set<std::string>& saved, const std::vector<std::string>& found,
                               const std::string& current) {
    std::set<std::string> keys = saved;
    // The set drops a found key that is also saved, so that key appears once, with the network
    // mark.
    keys.insert(found.begin(), found.end());
    ServerListView view;
    view.list.assign(keys.begin(), keys.end());
    std::vector<std::string> texts;
    for (size_t k = 0; k < view.list.size(); ++k) {
        const std::string& key = view.list[k];
        const bool onNetwork = std::find(found.begin(), found.end(), key) != found.end();
        texts.push_back(onNetwork ? key + "  (on this network)" : key);
        // A current key in neither input leaves index at -1.
        if (key == current) view.index = static_cast<int>(k);
    }
    view.items = comboItems(texts);
    return view;
}

std::vector<std::string> discoveredLinks(const std::vector<quorvan_net::DiscoveredServer>& answers, bool secure) {
    std::vector<std::string> links;
    for (const quorvan_net::DiscoveredServer& answer : answers) {
        if (!quorvan_net::isQuorvanServer(answer)) continue;
        const quorvan_net::Url url{secure, answer.host, answer.port, ""};
        if (url.valid()) links.push_back(quorvan_net::linkText(url));
    }
    return links;
}

}  // namespace quorvan_ui
