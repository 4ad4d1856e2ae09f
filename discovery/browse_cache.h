#pragma once

// What one browse has learned, the questions still worth asking, and the answer built
// from it. Every key is a lower-cased name.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/discover_servers.h"
#include "discovery/dns_query.h"

namespace quorvan_net {
namespace mdns {

struct ServiceLocation {
    std::string host;  // target host name, lower-cased
    int32_t port = 0;
};

class BrowseCache {
public:
    // PTR: `owner` lists the instance `target`, whose display label is `label`.
    void learnPointer(const std::string& owner, const std::string& target, const std::string& label);
    // SRV of instance `owner`; `label` is kept only when the instance has none yet.
    void learnService(const std::string& owner, const std::string& label, const ServiceLocation& location);
    void learnTexts(const std::string& owner, const std::vector<std::string>& texts);
    void learnAddress(const std::string& host, const std::string& dottedAddress);

    // Round 0 is the first. `serviceType` is lower-cased.
    std::vector<Question> roundQuestions(const std::string& serviceType, int round) const;
    // Every instance of `serviceType` whose port and address are known, in name order.
    std::vector<DiscoveredServer> answer(const std::string& serviceType) const;

private:
    const std::set<std::string>* instancesOf(const std::string& serviceType) const;

    std::map<std::string, std::set<std::string>> instances_;
    size_t instanceCount_ = 0;
    std::map<std::string, std::string> labels_;
    std::map<std::string, ServiceLocation> services_;
    std::map<std::string, std::vector<std::string>> texts_;
    std::map<std::string, std::string> addresses_;
};

}  // namespace mdns
}  // namespace quorvan_net
