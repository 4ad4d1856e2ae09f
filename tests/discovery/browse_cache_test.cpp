/*
 * Tests the mDNS browse cache for one service type: which questions each round asks, how learned
 * PTR, SRV, TXT and address records combine into answers, and how the number of entries is capped.
 * Each test feeds records through the learn methods and then reads roundQuestions or answer. The
 * asked helper writes each question as "type name" so a whole round compares as one list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/browse_cache.h"

namespace discovery_test {
namespace {

using quorvan_net::mdns::BrowseCache;
using quorvan_net::mdns::Question;

const std::string kType = "_https._tcp.local";

std::vector<std::string> asked(const BrowseCache& cache, int round) {
    std::vector<std::string> out;
    for (const Question& q : cache.roundQuestions(kType, round)) out.push_back(std::to_string(q.type) + " " + q.name);
    return out;
}

// Rounds 0 to 2 carry the PTR question (type 12); from round 3 on it is left out, even at round
// 40.
TEST(BrowseCache, ThePtrQuestionGoesOutInTheFirstThreeRoundsOnly) {
    BrowseCache cache;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(asked(cache, round), std::vector<std::string>{"12 " + kType});
    EXPECT_TRUE(asked(cache, 3).empty());
    EXPECT_TRUE(asked(cache, 40).empty());
}

TEST(BrowseCache, FollowUpsAskOnlyForWhatIsMissingInNameOrderAndEachHostOnce) {
    BrowseCache cache;
    cache.learnPointer(kType, "Quorvan B._https._tcp.local", "Quorvan B");
    cache.learnPointer(kType, "Quorvan A._https._tcp.local", "Quorvan A");
    cache.learnPointer(kType, "Quorvan C._https._tcp.local", "Quorvan C");
    // After three pointers learned in B, A, C order, round 1 asks PTR, then SRV (33) and TXT (16)
    // for each instance, sorted by lowercased name.
    EXPECT_EQ(asked(cache, 1), (std::vector<std::string>{
                                   "12 " + kType, "33 quorvan a._https._tcp.local", "16 quorvan a._https._tcp.local",
                                   "33 quorvan b._https._tcp.local", "16 quorvan b._https._tcp.local",
                                   "33 quorvan c._https._tcp.local", "16 quorvan c._https._tcp.local"}));
    // A and B name the same host in two spellings, and B already has its TXT record.
    cache.learnService("Quorvan A._https._tcp.local", "Quorvan A", {"Shared.local", 1});
    cache.learnService("Quorvan B._https._tcp.local", "Quorvan B", {"shared.local", 2});
    cache.learnTexts("quorvan b._https._tcp.local", {});
    // Round 3 has no PTR question; it asks only A's TXT, a single address question (type 1) for
    // the shared host in lowercase, and both questions for C, which knows nothing yet.
    EXPECT_EQ(asked(cache, 3), (std::vector<std::string>{"16 quorvan a._https._tcp.local", "1 shared.local",
                                                         "33 quorvan c._https._tcp.local", "16 quorvan c._https._tcp.local"}));
    // The address arrives under a third spelling yet satisfies both services, so host names match
    // in any case.
    cache.learnAddress("SHARED.local", "10.0.0.1");
    cache.learnTexts("quorvan a._https._tcp.local", {"x=1"});
    cache.learnService("Quorvan C._https._tcp.local", "Quorvan C", {"c.local", 3});
    cache.learnTexts("quorvan c._https._tcp.local", {});
    cache.learnAddress("c.local", "10.0.0.3");
    EXPECT_TRUE(asked(cache, 3).empty());  // all resolved: nothing more to ask
    // Round 2 still asks the PTR question even when nothing else is missing.
    EXPECT_EQ(asked(cache, 2), std::vector<std::string>{"12 " + kType});
}

TEST(BrowseCache, AnswerHoldsResolvedInstancesOfTheTypeInNameOrder) {
    BrowseCache cache;
    cache.learnPointer(kType, "Quorvan Zeta._https._tcp.local", "Quorvan Zeta");
    cache.learnPointer(kType, "quorvan alpha._https._tcp.local", "quorvan alpha");
    cache.learnPointer(kType, "Quorvan No Address._https._tcp.local", "Quorvan No Address");
    cache.learnPointer(kType, "Quorvan No Service._https._tcp.local", "Quorvan No Service");
    cache.learnPointer("_http._tcp.local", "Quorvan Plain._http._tcp.local", "Quorvan Plain");
    for (const char* instance : {"Quorvan Zeta", "quorvan alpha", "Quorvan No Address", "Quorvan Plain"}) {
        const std::string type = std::string(instance) == "Quorvan Plain" ? "._http._tcp.local" : "._https._tcp.local";
        const std::string host = std::string(instance) == "Quorvan No Address" ? "nowhere.local" : "rack.local";
        cache.learnService(instance + type, instance, {host, 8443});
    }
    cache.learnAddress("rack.local", "10.0.0.7");
    cache.learnTexts("quorvan zeta._https._tcp.local", {"a=b"});
    // No Service never gets an SRV, No Address points at a host with no address, and Plain is
    // another type, so only two remain; alpha sorts before Zeta despite its lowercase, and its
    // lack of TXT does not stop it resolving.
    const auto servers = cache.answer(kType);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "quorvan alpha");
    EXPECT_TRUE(servers[0].txt.empty());
    EXPECT_EQ(servers[1].name, "Quorvan Zeta");
    EXPECT_EQ(servers[1].txt, std::vector<std::string>{"a=b"});
    // host holds the learned address, not the SRV target name.
    EXPECT_EQ(servers[1].host, "10.0.0.7");
    EXPECT_TRUE(cache.answer("_ipp._tcp.local").empty());
}

// A flood of names cannot grow a browse without bound; what is known can still change.
TEST(BrowseCache, CachesStopGrowingAt1024EntriesButKeepReplacing) {
    BrowseCache cache;
    // Instances n1000 to n2499 sort in number order; only the first 1024 are kept, so the last
    // answer is N2023 (1000 + 1023) and later names never enter.
    for (int i = 0; i < 1500; ++i) {
        const std::string instance = "n" + std::to_string(1000 + i) + "._https._tcp.local";
        cache.learnPointer(kType, instance, "N" + std::to_string(1000 + i));
        cache.learnService(instance, "", {"host" + std::to_string(i) + ".local", 1});
        cache.learnAddress("host" + std::to_string(i) + ".local", "10.0.0.1");
    }
    auto servers = cache.answer(kType);
    ASSERT_EQ(servers.size(), 1024u);
    EXPECT_EQ(servers.back().name, "N2023");
    cache.learnService("n1000._https._tcp.local", "", {"host0.local", 2});
    cache.learnAddress("host0.local", "10.0.0.2");
    servers = cache.answer(kType);
    EXPECT_EQ(servers.front().port, 2);
    EXPECT_EQ(servers.front().host, "10.0.0.2");
}

}  // namespace
}  // namespace discovery_test
