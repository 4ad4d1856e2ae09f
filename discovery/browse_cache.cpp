/*
 * Collects what multicast DNS responses reveal during one browse and turns it into the next
 * questions and the final list. Instance names are filed under their lower-cased service type, SRV
 * and TXT data are keyed by instance, and A records are keyed by host. roundQuestions and answer
 * walk one type's instances, linking each instance to its SRV host and that host to its address.
 * Each map is capped at kMaxCacheEntries, and instance names of all types share one cap counted in
 * instanceCount_.
 */
#include "discovery/browse_cache.h"

#include "discovery/dns_names.h"
#include "discovery/mdns_constants.h"

namespace quorvan_net {
namespace mdns {

namespace {

// Replaces an entry, or adds one while the cache has room.
template <typename Value>
void store(std::map<std::string, Value>& cache, const std::string& key, const Value& value) {
    // Existing keys are always overwritten, even when the cache is full, so a newer record still
    // replaces an older one; only new keys are dropped once the limit is reached.
    auto found = cache.find(key);
    if (found != cache.end()) {
        found->second = value;
    } else if (cache.size() < kMaxCacheEntries) {
        cache.emplace(key, value);
    }
}

}  // namespace

void BrowseCache::learnPointer(const std::string& owner, const std::string& target, const std::string& label) {
    const std::string key = asciiLower(target);
    const std::string type = asciiLower(owner);
    // instanceCount_ counts names across all types, so a full cache still accepts a name it
    // already lists and refreshes that name's label.
    const bool known = instances_.count(type) && instances_[type].count(key);
    if (!known) {
        if (instanceCount_ >= kMaxCacheEntries) return;
        instances_[type].insert(key);
        ++instanceCount_;
    }
    store(labels_, key, label);
}

void BrowseCache::learnService(const std::string& owner, const std::string& label, const ServiceLocation& location) {
    const std::string key = asciiLower(owner);
    store(services_, key, ServiceLocation{asciiLower(location.host), location.port});
    if (!labels_.count(key)) store(labels_, key, label);
}

void BrowseCache::learnTexts(const std::string& owner, const std::vector<std::string>& texts) {
    store(texts_, asciiLower(owner), texts);
}

void BrowseCache::learnAddress(const std::string& host, const std::string& dottedAddress) {
    store(addresses_, asciiLower(host), dottedAddress);
}

const std::set<std::string>* BrowseCache::instancesOf(const std::string& serviceType) const {
    auto found = instances_.find(serviceType);
    return found == instances_.end() ? nullptr : &found->second;
}

std::vector<Question> BrowseCache::roundQuestions(const std::string& serviceType, int round) const {
    std::vector<Question> questions;
    // Rounds 0 to 2 ask for the type; later rounds ask only for what is still missing, so the
    // questions shrink as answers come in.
    if (round < kPtrRounds) questions.push_back({serviceType, kTypePtr});
    const std::set<std::string>* names = instancesOf(serviceType);
    if (names == nullptr) return questions;
    std::set<std::string> hostsAsked;  // instances on one host ask for its address once
    for (const std::string& instance : *names) {
        auto service = services_.find(instance);
        // An A question needs the host from the SRV record, so an instance whose SRV arrives in
        // one round asks for its address only in a later round.
        if (service == services_.end()) questions.push_back({instance, kTypeSrv});
        if (!texts_.count(instance)) questions.push_back({instance, kTypeTxt});
        if (service == services_.end()) continue;
        const std::string& host = service->second.host;
        if (!addresses_.count(host) && hostsAsked.insert(host).second) questions.push_back({host, kTypeA});
    }
    return questions;
}

std::vector<DiscoveredServer> BrowseCache::answer(const std::string& serviceType) const {
    std::vector<DiscoveredServer> servers;
    const std::set<std::string>* names = instancesOf(serviceType);
    if (names == nullptr) return servers;
    for (const std::string& instance : *names) {
        auto service = services_.find(instance);
        // Instances still lacking SRV or address are left out; the name falls back to the
        // lower-cased instance name when no label was stored.
        if (service == services_.end()) continue;
        auto address = addresses_.find(service->second.host);
        if (address == addresses_.end()) continue;
        DiscoveredServer server;
        auto label = labels_.find(instance);
        server.name = label != labels_.end() ? label->second : instance;
        server.host = address->second;
        server.port = service->second.port;
        auto texts = texts_.find(instance);
        if (texts != texts_.end()) server.txt = texts->second;
        servers.push_back(std::move(server));
    }
    return servers;
}

}  // namespace mdns
}  // namespace quorvan_net
