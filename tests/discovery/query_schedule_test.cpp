/*
 * Checks the browser's query schedule against a scripted responder in the namespace pair: which
 * questions each round asks, from which socket, and when. Each test starts a ScriptedResponder on
 * the responder side whose script decides the replies, runs discover from the client, drains the
 * responder and then inspects the queries it received. A round is identified by its query from the
 * listening socket, and expectPairedRounds checks that the one-shot socket sent the same questions
 * in step.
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
const std::string kInstance = "Quorvan PTR Only._https._tcp.local";
// The instance name in lower case, the spelling the follow-up SRV and TXT questions use.
const std::string kInstanceKey = "quorvan ptr only._https._tcp.local";  // as the browser asks again

// Rounds are 400 ms apart by the browser's clock; where they arrive may shift by a little
// (earlier) or by a busy machine's scheduling delay (later).
constexpr long long kRoundMs = 400;
// With these bounds a gap between two rounds passes when it lies between 375 and 700 ms.
constexpr long long kEarlyMs = 25;
constexpr long long kLateMs = 300;

using Queries = ScriptedResponder::Queries;

// Keeps the queries of one socket in their order of arrival, so index i is the i-th round from
// that socket.
Queries fromListening(const Queries& all, bool listening) {
    Queries out;
    for (const ReceivedQuery& q : all)
        if (q.fromListeningSocket() == listening) out.push_back(q);
    return out;
}

// Every query of the round from the listening socket (QU clear) is matched by one from the
// one-shot socket (QU set) asking the same.
void expectPairedRounds(const Queries& all) {
    // Pairing is by position: the i-th listening query is compared with the i-th one-shot query,
    // question by question.
    const Queries listening = fromListening(all, true), oneShot = fromListening(all, false);
    ASSERT_EQ(listening.size(), oneShot.size());
    for (size_t i = 0; i < listening.size(); ++i) {
        ASSERT_EQ(listening[i].questions.size(), oneShot[i].questions.size());
        for (size_t k = 0; k < listening[i].questions.size(); ++k) {
            EXPECT_EQ(listening[i].questions[k].name, oneShot[i].questions[k].name);
            EXPECT_EQ(listening[i].questions[k].type, oneShot[i].questions[k].type);
            // The top bit of QCLASS is the unicast-response bit: 0x0001 is class IN with it clear,
            // and 0x8001 is IN with it set.
            EXPECT_EQ(listening[i].questions[k].qclass, 0x0001);
            EXPECT_EQ(oneShot[i].questions[k].qclass, 0x8001);
        }
    }
}

void expectRoundTimes(const Queries& rounds, Clock::time_point started) {
    ASSERT_FALSE(rounds.empty());
    // The first round is measured from the start of discovery and can only be late, so only the
    // upper bound applies.
    EXPECT_LE(msBetween(started, rounds[0].at), kLateMs) << "the first round goes out at once";
    for (size_t i = 1; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const long long gap = msBetween(rounds[i - 1].at, rounds[i].at);
        EXPECT_GE(gap, kRoundMs - kEarlyMs);
        EXPECT_LE(gap, kRoundMs + kLateMs);
    }
}

// Script that never replies, so the browser hears nothing for the whole time-out.
std::vector<Reply> noReply(const ReceivedQuery&) { return {}; }

TEST_F(NetnsTest, WithNoAnswerThreePtrRoundsGoOutAndThenNothing) {
    ScriptedResponder responder(pair->responder(), noReply);
    const int timeoutMs = 2000;
    const Discovery d = discover(kType, timeoutMs);
    EXPECT_TRUE(d.servers.empty());
    EXPECT_TRUE(d.listened) << "nobody answered, which is not the same as not listening";
    // With no answer, discovery runs until its deadline, so it takes at least the time-out.
    EXPECT_GE(d.tookMs, timeoutMs);
    EXPECT_LT(d.tookMs, timeoutMs + kGenerousBoundMs);
    ASSERT_TRUE(responder.drain(pair->client()));

    const Queries all = responder.queries();
    // 6 = 3 rounds × 2 sockets.
    ASSERT_EQ(all.size(), 6u) << "three rounds, each from both sockets on the one interface";
    expectPairedRounds(all);
    const Queries rounds = fromListening(all, true);
    for (const ReceivedQuery& q : rounds) {
        ASSERT_EQ(q.questions.size(), 1u);
        // Type 12 is PTR, the pointer question for the service type.
        EXPECT_TRUE(q.asks(kType, 12));
    }
    expectRoundTimes(rounds, d.started);
}

TEST_F(NetnsTest, AnInstanceKnownOnlyByItsPointerIsAskedAboutEveryRoundAndLeftOut) {
    ScriptedResponder responder(pair->responder(), [](const ReceivedQuery& q) {
        std::vector<Reply> replies;
        // Only the listening socket's PTR question is answered, and only with the pointer: there
        // is no SRV, TXT or address for the instance.
        if (q.fromListeningSocket() && q.asks(kType, 12)) replies.push_back({Reply::group, response({ptrRecord(kType, kInstance)})});
        return replies;
    });
    const int timeoutMs = 2000;
    const Discovery d = discover(kType, timeoutMs);
    EXPECT_TRUE(d.servers.empty());
    ASSERT_TRUE(responder.drain(pair->client()));

    const Queries all = responder.queries();
    expectPairedRounds(all);
    const Queries rounds = fromListening(all, true);
    // Rounds at 0, 400, 800, 1200 and 1600 ms make 5 before the 2000 ms deadline; 4 are allowed
    // when scheduling delays push the last one past it.
    ASSERT_GE(rounds.size(), 4u);
    ASSERT_LE(rounds.size(), 5u);  // at 0, 400, ... 1600 ms
    expectRoundTimes(rounds, d.started);
    // With these values the last round must come at or after 2000 − 400 − 25 = 1575 ms.
    EXPECT_GE(msBetween(d.started, rounds.back().at), timeoutMs - kRoundMs - kEarlyMs) << "asked until the deadline";
    for (size_t i = 1; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        // Round 0 is skipped because the pointer is not yet known. Rounds 1 and 2 still ask PTR
        // along with the instance's SRV (33) and TXT (16), giving 3 questions. From round 3 on,
        // only SRV and TXT are asked.
        EXPECT_EQ(rounds[i].asks(kType, 12), i < 3);
        EXPECT_TRUE(rounds[i].asks(kInstanceKey, 33));
        EXPECT_TRUE(rounds[i].asks(kInstanceKey, 16));
        EXPECT_EQ(rounds[i].questions.size(), i < 3 ? 3u : 2u) << "no address question without a service";
    }
}

// Everything in one answer, sent back to the one-shot socket: nothing is asked but the
// service type, in the three rounds that always ask it.
TEST_F(NetnsTest, OneAnswerWithEveryRecordResolvesAndEndsTheQuestions) {
    const std::string rack = "Quorvan Rack 2._https._tcp.local";
    ScriptedResponder responder(pair->responder(), [&](const ReceivedQuery& q) {
        std::vector<Reply> replies;
        // Only the one-shot socket's question, which has the unicast-response bit set, is
        // answered, and the reply goes straight back to the sender.
        if (!q.fromListeningSocket() && q.asks(kType, 12))
            replies.push_back({Reply::sender, response({ptrRecord(kType, rack)},
                                                       {srvRecord(rack, 8443, "rack2.local"), txtRecord(rack, {"a=b", "", "x=y"}),
                                                        aRecord("rack2.local", {10, 0, 0, 7})})});
        return replies;
    });
    const Discovery d = discover(kType, 2000);
    ASSERT_EQ(d.servers.size(), 1u);
    EXPECT_EQ(d.servers[0].name, "Quorvan Rack 2");
    EXPECT_EQ(d.servers[0].host, "10.0.0.7");
    EXPECT_EQ(d.servers[0].port, 8443);
    // The empty TXT string sent by the responder does not appear in the result.
    EXPECT_EQ(d.servers[0].txt, (std::vector<std::string>{"a=b", "x=y"}));
    ASSERT_TRUE(responder.drain(pair->client()));

    const Queries all = responder.queries();
    // Still 6 queries: once the instance is resolved, no SRV, TXT or A questions follow, and the
    // three PTR rounds still go out.
    ASSERT_EQ(all.size(), 6u);
    for (const ReceivedQuery& q : all) {
        ASSERT_EQ(q.questions.size(), 1u);
        EXPECT_TRUE(q.asks(kType, 12));
    }
    expectRoundTimes(fromListening(all, true), d.started);
}

}  // namespace
}  // namespace discovery_test
