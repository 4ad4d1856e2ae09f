/*
 * Feeds hand-built responses through a ScriptedResponder to check how the browser reads answers.
 * The cases are an instance that has only an IPv6 address, names spelled in mixed case, and a
 * datagram cut off inside a record. Every script answers only the PTR question from the listening
 * socket and sends its reply to the group.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dns_records.h"
#include "support/netns_fixture.h"
#include "support/scripted_responder.h"

namespace discovery_test {
namespace {

const std::string kType = "_https._tcp.local";

// A responder that answers the service type's question from the listening socket with
// `answer`, sent to the group.
Script answerPointerQuestion(const Bytes& answer, const std::string& type = kType) {
    // The returned lambda outlives this call, so the answer and the type are captured by value
    // rather than through the reference parameters.
    return [answer, type](const ReceivedQuery& q) {
        std::vector<Reply> replies;
        if (q.fromListeningSocket() && q.asks(type, 12)) replies.push_back({Reply::group, answer});
        return replies;
    };
}

TEST_F(NetnsTest, AnInstanceWithOnlyAnIpv6AddressIsLeftOutAndItsIpv4AddressAskedFor) {
    const std::string rack = "Quorvan Six._https._tcp.local";
    ScriptedResponder responder(pair->responder(),
                                answerPointerQuestion(response({ptrRecord(kType, rack)},
                                                               {srvRecord(rack, 8443, "six.local"), txtRecord(rack, {"a=b"}),
                                                                aaaaRecord("six.local")})));
    // The answer holds an AAAA record for six.local but no A record, so the browser has no IPv4
    // address for the instance.
    const Discovery d = discover(kType, 1000);
    EXPECT_TRUE(d.servers.empty());
    ASSERT_TRUE(responder.drain(pair->client()));
    bool askedForAddress = false;
    // Type 1 is A; a question for it in any round is enough.
    for (const ReceivedQuery& q : responder.queries()) askedForAddress = askedForAddress || q.asks("six.local", 1);
    EXPECT_TRUE(askedForAddress);
}

// Responders may spell names in any case; the browser asks in lower case, matches in any
// case and shows the instance as its pointer spelled it.
TEST_F(NetnsTest, ServiceTypesAndNamesMatchInAnyCase) {
    // Each owner name differs in case from the name that points to it: the PTR target, the SRV
    // owner, the SRV host against the A owner, and the TXT owner.
    const Bytes answer = response({ptrRecord("_HTTPS._TCP.LOCAL", "Quorvan Caps._HTTPS._TCP.LOCAL")},
                                  {srvRecord("QUORVAN CAPS._https._tcp.local", 8443, "CAPS.Local"),
                                   aRecord("caps.LOCAL", {10, 0, 0, 8}), txtRecord("quorvan caps._HTTPS._tcp.local", {"k=V"})});
    ScriptedResponder responder(pair->responder(), answerPointerQuestion(answer));
    // The third spelling also carries a trailing dot, which is matched as well.
    for (const std::string type : {"_HTTPS._TCP.LOCAL", "_https._tcp.local", "_Https._Tcp.Local."}) {
        SCOPED_TRACE(type);
        const Discovery d = discover(type, 600);
        ASSERT_EQ(d.servers.size(), 1u);
        EXPECT_EQ(d.servers[0].name, "Quorvan Caps");
        EXPECT_EQ(d.servers[0].host, "10.0.0.8");
        EXPECT_EQ(d.servers[0].port, 8443);
        EXPECT_EQ(d.servers[0].txt, std::vector<std::string>{"k=V"});
    }
}

TEST_F(NetnsTest, ADatagramEndingMidRecordKeepsWhatCameBefore) {
    const std::string rack = "Quorvan Cut._https._tcp.local";
    Bytes answer = response({ptrRecord(kType, rack)}, {srvRecord(rack, 8073, "cut.local"), aRecord("cut.local", {10, 0, 0, 9}),
                                                       txtRecord(rack, {"path=/cut"})});
    // The TXT data "path=/cut" is the last part of the datagram, so dropping 4 bytes leaves it
    // shorter than its RDLENGTH. The PTR, SRV and A records before it are still used, and the TXT
    // record is discarded.
    answer.resize(answer.size() - 4);  // the TXT record loses its last bytes
    ScriptedResponder responder(pair->responder(), answerPointerQuestion(answer));
    const Discovery d = discover(kType, 600);
    ASSERT_EQ(d.servers.size(), 1u);
    EXPECT_EQ(d.servers[0].name, "Quorvan Cut");
    EXPECT_EQ(d.servers[0].host, "10.0.0.9");
    EXPECT_EQ(d.servers[0].port, 8073);
    EXPECT_TRUE(d.servers[0].txt.empty());
}

}  // namespace
}  // namespace discovery_test
