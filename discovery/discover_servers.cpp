/*
 * Runs one multicast DNS browse. discoverServers opens sockets on the usable IPv4 interfaces, then
 * browse alternates between sending rounds of questions drawn from the cache and feeding every
 * received datagram back into that cache. Once the deadline has passed, the answer is read from
 * the cache. The cache is the only state shared between sending and receiving.
 */
#include "discovery/discover_servers.h"

#include <algorithm>
#include <chrono>

#include "discovery/browse_cache.h"
#include "discovery/dns_names.h"
#include "discovery/dns_response.h"
#include "discovery/interface_addresses.h"
#include "discovery/mdns_constants.h"
#include "discovery/mdns_sockets.h"

namespace quorvan_net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kServerNamePrefix[] = "Quorvan";

std::string normalisedType(const std::string& serviceType) {
    std::string type = mdns::asciiLower(serviceType);
    if (!type.empty() && type.back() == '.') type.pop_back();  // the same type, written absolute
    return type;
}

void sendRound(mdns::MdnsSockets& sockets, const mdns::BrowseCache& cache, const std::string& type, int round) {
    const std::vector<mdns::Question> questions = cache.roundQuestions(type, round);
    if (questions.empty()) return;
    // Each round is built twice, once plain and once with the unicast-response bit, and both sets
    // go to the sockets.
    sockets.send(mdns::buildQueries(questions, false), mdns::buildQueries(questions, true));
}

// Asks in rounds and learns from every answer until the deadline.
void browse(mdns::MdnsSockets& sockets, mdns::BrowseCache& cache, const std::string& type, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
    Clock::time_point nextSend = Clock::now();
    int round = 0;
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        if (now >= nextSend) {
            sendRound(sockets, cache, type, round++);
            // Counted from when the round went out, so a late wake-up delays the following rounds
            // rather than bunching them. With timeoutMs 1000, rounds go out near 0, 400 and 800
            // ms, and all three still ask for the type.
            nextSend = now + milliseconds(mdns::kRoundIntervalMs);
        }
        // Woken for the next round and the deadline themselves, so neither comes late.
        const Clock::time_point until = std::min({nextSend, deadline, now + milliseconds(mdns::kWaitGranularityMs)});
        sockets.receive(std::chrono::duration_cast<std::chrono::microseconds>(until - now),
                        [&](const uint8_t* data, size_t size) { mdns::parseResponse(data, size, cache); });
    }
}

}  // namespace

DiscoveryResult discoverServers(const std::string& serviceType, int timeoutMs) {
    DiscoveryResult result;
    if (timeoutMs <= 0) return result;
    const std::string type = normalisedType(serviceType);
    mdns::BrowseCache cache;
    {
        mdns::MdnsSockets sockets(mdns::usableInterfaceAddresses());
        if (!sockets.usable()) return result;
        result.listened = true;
        browse(sockets, cache, type, timeoutMs);
    }  // sockets closed (and the group left) before the answer is built
    result.servers = cache.answer(type);
    return result;
}

bool isQuorvanServer(const DiscoveredServer& server) {
    // sizeof counts the closing zero, so 7 characters are compared; a name shorter than the prefix
    // never matches.
    return server.name.compare(0, sizeof kServerNamePrefix - 1, kServerNamePrefix) == 0;
}

}  // namespace quorvan_net
