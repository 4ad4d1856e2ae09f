/*
 * Tests parseResponse, which reads an mDNS response datagram and feeds its PTR, SRV, TXT and A
 * records into a BrowseCache; it also tests txtStrings. The fixture parses each datagram into one
 * shared cache, reads answer for the https type, and lists what is still missing through round 3
 * questions, which carry no PTR question. The cases cover sections, rejected datagrams,
 * truncation, unusable records, letter case, replacement and compressed names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/browse_cache.h"
#include "discovery/dns_response.h"
#include "support/dns_records.h"

namespace discovery_test {
namespace {

using quorvan_net::DiscoveredServer;
using quorvan_net::mdns::BrowseCache;
using quorvan_net::mdns::parseResponse;
using quorvan_net::mdns::Question;

const std::string kType = "_https._tcp.local";
const std::string kRack = "Quorvan Rack 2._https._tcp.local";
const std::string kHost = "rack-host.local";

class DnsResponseTest : public ::testing::Test {
protected:
    void learn(const Bytes& datagram) { parseResponse(datagram.data(), datagram.size(), cache); }
    std::vector<DiscoveredServer> answer() const { return cache.answer(kType); }
    // What is still missing shows in the questions of a late round (no PTR question there).
    std::vector<std::string> missing() const {
        std::vector<std::string> out;
        for (const Question& q : cache.roundQuestions(kType, 3)) out.push_back(std::to_string(q.type) + " " + q.name);
        return out;
    }

    BrowseCache cache;
};

// Expected missing-question lists; instance and host names appear lowercased because the cache
// asks in lowercase.
const std::vector<std::string> kNothingMissing;
const std::vector<std::string> kAddressMissing = {"1 rack-host.local"};
const std::vector<std::string> kServiceAndTextMissing = {"33 quorvan rack 2._https._tcp.local",
                                                          "16 quorvan rack 2._https._tcp.local"};

// Kept in PTR, SRV, TXT, A order, which the truncation test's expected lists rely on.
std::vector<Bytes> rackRecords() {
    return {ptrRecord(kType, kRack), srvRecord(kRack, 8443, kHost), txtRecord(kRack, {"path=/", "v=1"}),
            aRecord(kHost, {10, 0, 0, 7})};
}

TEST_F(DnsResponseTest, OneResponseWithEveryRecordResolvesTheInstance) {
    const std::vector<Bytes> r = rackRecords();
    // The PTR goes in the answer section and the rest in additional records, so records from both
    // sections must be read.
    learn(response({r[0]}, {r[1], r[2], r[3]}));
    const auto servers = answer();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "Quorvan Rack 2");
    EXPECT_EQ(servers[0].host, "10.0.0.7");
    EXPECT_EQ(servers[0].port, 8443);
    EXPECT_EQ(servers[0].txt, (std::vector<std::string>{"path=/", "v=1"}));
    EXPECT_EQ(missing(), kNothingMissing);
}

TEST_F(DnsResponseTest, EverySectionCountsAndQuestionsAreSkipped) {
    const std::vector<Bytes> r = rackRecords();
    // The second question's name points into the first, as legacy unicast answers repeat them.
    Sections s{{question(kType, 12), pointerTo(12) + u16(33) + u16(1)}, {r[1]}, {r[0]}, {r[2], r[3]}};
    learn(response(s));
    ASSERT_EQ(answer().size(), 1u);
    EXPECT_EQ(missing(), kNothingMissing);
}

TEST_F(DnsResponseTest, WhatIsNotAReadableResponseTeachesNothing) {
    const std::vector<Bytes> r = rackRecords();
    Bytes query = response({r[0]}, {r[1], r[2], r[3]});
    query[2] &= 0x7F;  // QR clear: a query carrying known answers
    Bytes badQuestion = response(Sections{{pointerTo(12)}, {r[0]}, {}, {}});  // a question pointing at itself
    // 11 bytes is shorter than the 12-byte header.
    const Bytes cases[] = {query, Bytes(11, 0x84), badQuestion};
    // None of the three may add anything, not even the PTR, so the cache stays empty.
    for (const Bytes& datagram : cases) learn(datagram);
    EXPECT_TRUE(answer().empty());
    EXPECT_TRUE(missing().empty());
}

// Cut anywhere, a response keeps exactly the records that ended before the cut.
TEST_F(DnsResponseTest, TruncatedResponseKeepsTheRecordsBeforeTheCut) {
    const std::vector<Bytes> r = rackRecords();
    const Bytes full = response(r);
    // expected[k] is what is still missing after the first k records: nothing is known without the
    // PTR, then SRV and TXT are missing, then TXT and the host address, then the address, then
    // nothing.
    const std::vector<std::vector<std::string>> expected = {
        {}, kServiceAndTextMissing, {"16 quorvan rack 2._https._tcp.local", "1 rack-host.local"}, kAddressMissing,
        kNothingMissing};
    size_t recordEnd = 12;
    size_t complete = 0;
    for (size_t size = 12; size <= full.size(); ++size) {
        while (complete < r.size() && recordEnd + r[complete].size() <= size) recordEnd += r[complete++].size();
        SCOPED_TRACE("cut at " + std::to_string(size) + ", records complete " + std::to_string(complete));
        // A fresh cache for each cut keeps one size's records from counting for the next.
        cache = BrowseCache();
        learn(Bytes(full.begin(), full.begin() + static_cast<long>(size)));
        ASSERT_EQ(missing(), expected[complete]);
        ASSERT_EQ(answer().size(), complete == r.size() ? 1u : 0u);
    }
}

TEST_F(DnsResponseTest, DataLongerThanTheDatagramEndsTheParse) {
    const Bytes ptr = ptrRecord(kType, kRack);
    Bytes srv = srvRecord(kRack, 8443, kHost);
    srv[name(kRack).size() + 8] = 0x01;  // RDLENGTH's high byte: 256 more bytes than were sent
    learn(response({ptr, srv, aRecord(kHost, {10, 0, 0, 7})}));
    // The parse stops at the SRV, so its data and the A record after it are lost, while the PTR
    // before it stays learned.
    EXPECT_EQ(missing(), kServiceAndTextMissing);
}

TEST_F(DnsResponseTest, RecordsThatDoNotQualifyAreSkippedAndTheParseGoesOn) {
    // srvShort lacks a target, srvBadTarget's target points past the datagram, aFive has 5 address
    // bytes and type 47 is not a kind the cache uses.
    const Bytes srvShort = record(name(kRack), 33, u16(0) + u16(0) + u16(8443));
    const Bytes srvBadTarget = record(name(kRack), 33, u16(0) + u16(0) + u16(8443) + pointerTo(0x3FFF));
    const Bytes aFive = record(name(kHost), 1, {10, 0, 0, 7, 0});
    const Bytes nsec = record(name(kRack), 47, {0xC0, 0x0C, 0, 1, 0x40});
    learn(response({ptrRecord(kType, kRack), srvShort, srvBadTarget, nsec, txtRecord(kRack, {})}));
    // The unusable records are skipped, and the empty TXT after them still counts, so only the SRV
    // remains missing.
    EXPECT_EQ(missing(), (std::vector<std::string>{"33 quorvan rack 2._https._tcp.local"}));
    learn(response({srvRecord(kRack, 8443, kHost), aFive, aaaaRecord(kHost)}));
    // The 5-byte A and the AAAA are ignored, so the host address is still missing.
    EXPECT_EQ(missing(), kAddressMissing);
    EXPECT_TRUE(answer().empty());  // an address of another kind does not do
    learn(response({record(name(kHost), 1, {10, 0, 0, 7}, 0)}));  // a goodbye (TTL 0) counts all the same
    ASSERT_EQ(answer().size(), 1u);
    // The TXT learned earlier was empty, so the resolved server has no texts.
    EXPECT_TRUE(answer()[0].txt.empty());
}

TEST_F(DnsResponseTest, NamesMatchInAnyCaseAndTheLabelKeepsThePointersSpelling) {
    // The PTR owner in capitals still matches the lowercase type, and the SRV owner and host match
    // in other spellings, yet the name keeps the PTR target's first label as sent.
    learn(response({ptrRecord("_HTTPS._TCP.LOCAL", "Quorvan Caps._HTTPS._tcp.local")},
                   {srvRecord("QUORVAN CAPS._https._tcp.LOCAL", 8443, "Rack-Host.LOCAL"),
                    aRecord("rack-host.local", {10, 0, 0, 9})}));
    const auto servers = answer();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "Quorvan Caps");
    EXPECT_EQ(servers[0].host, "10.0.0.9");
}

TEST_F(DnsResponseTest, LaterRecordsReplaceEarlierOnesButAServiceNeverRenames) {
    const std::string srvFirst = "Quorvan First._https._tcp.local";
    learn(response({srvRecord(srvFirst, 8443, kHost), ptrRecord(kType, "QUORVAN first._https._tcp.local"),
                    aRecord(kHost, {10, 0, 0, 7})}));
    learn(response({srvRecord("quorvan FIRST._https._tcp.local", 9443, kHost), aRecord(kHost, {10, 0, 0, 8}),
                    txtRecord(srvFirst, {"a=1"}), txtRecord(srvFirst, {"b=2"})}));
    const auto servers = answer();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "QUORVAN first");
    EXPECT_EQ(servers[0].port, 9443);
    EXPECT_EQ(servers[0].host, "10.0.0.8");
    EXPECT_EQ(servers[0].txt, std::vector<std::string>{"b=2"});
}

TEST_F(DnsResponseTest, CompressedNamesAsRespondersSendThem) {
    // PTR at offset 12: owner "_https._tcp.local" (19 bytes; "local" at 24), target
    // "Quorvan Zip" and a pointer to the owner, starting at 12 + 19 + 10 = 41.
    const Bytes owner = name(kType);
    const Bytes instance = Bytes{11} + Bytes{'Q', 'u', 'o', 'r', 'v', 'a', 'n', ' ', 'Z', 'i', 'p'} + pointerTo(12);
    const Bytes ptr = record(owner, 12, instance);
    const Bytes srv = record(pointerTo(41), 33, u16(0) + u16(0) + u16(8073) + Bytes{3, 'z', 'i', 'p'} + pointerTo(24));
    // With this ptr of 43 bytes (19 owner, 10 fixed fields, 14 data), hostOffset is 12 + 43 + 2 +
    // 10 + 6 = 73: the SRV's 2-byte pointer owner, its type, class, TTL and length, then priority,
    // weight and port.
    const size_t hostOffset = 12 + ptr.size() + 2 + 10 + 6;  // "zip.local" inside the SRV data
    const Bytes a = record(pointerTo(static_cast<uint16_t>(hostOffset)), 1, {192, 168, 1, 20});
    // The TXT owner is a pointer to the instance, and the A owner points to a name that itself
    // ends in a pointer, so it takes two hops to read.
    learn(response({ptr}, {srv, record(pointerTo(41), 16, {3, 'k', '=', 'v'}), a}));
    const auto servers = answer();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "Quorvan Zip");
    EXPECT_EQ(servers[0].host, "192.168.1.20");
    EXPECT_EQ(servers[0].port, 8073);
    EXPECT_EQ(servers[0].txt, std::vector<std::string>{"k=v"});
}

TEST(TxtStrings, EmptyEntriesLeftOutAndAnOverrunEndsTheList) {
    struct TxtCase {
        const char* name;
        Bytes data;
        std::vector<std::string> strings;
    };
    // Each entry is a length byte and that many bytes; zero-length entries are dropped, and an
    // entry that runs past the data ends the list while keeping the entries before it.
    const TxtCase cases[] = {
        {"two strings around an empty one", {3, 'a', '=', 'b', 0, 3, 'x', '=', 'y'}, {"a=b", "x=y"}},
        {"no data", {}, {}},
        {"only an empty string", {0}, {}},
        {"a string longer than the data", {3, 'a', '=', 'b', 5, 'x'}, {"a=b"}},
        {"a length byte at the very end", {1, 'k', 1}, {"k"}},
        {"bytes kept as sent", {2, 0x00, 0xFF}, {std::string("\0\xFF", 2)}},
    };
    for (const TxtCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvan_net::mdns::txtStrings(c.data.data(), c.data.size()), c.strings);
    }
}

}  // namespace
}  // namespace discovery_test
