/*
 * Tests buildQueries, which turns a list of questions into one or more mDNS query datagrams. Each
 * datagram is a 12-byte header with zero id and flags and the question count, then each question
 * as uncompressed labels, type and class 1. The unicast flag sets the top bit of the class; long
 * lists are split into several datagrams, each holding only whole questions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/dns_query.h"
#include "support/dns_records.h"

namespace discovery_test {
namespace {

using quorvan_net::mdns::buildQueries;
using quorvan_net::mdns::Question;

// Id 0, flags 0, QDCOUNT 1 in bytes 4 and 5, and zero for the other three counts.
const Bytes kQueryHeaderOneQuestion = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};

TEST(DnsQuery, OnePtrQuestionByteForByte) {
    // The name as length-prefixed labels, then type 12 and class 1, both big-endian.
    const Bytes expected = kQueryHeaderOneQuestion +
                           Bytes{6, '_', 'h', 't', 't', 'p', 's', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
                                 0x00, 0x0C, 0x00, 0x01};
    EXPECT_EQ(buildQueries({{"_https._tcp.local", 12}}, false), std::vector<Bytes>{expected});
    Bytes unicast = expected;
    unicast.back() = 0x01;
    unicast[unicast.size() - 2] = 0x80;  // QCLASS 0x8001
    EXPECT_EQ(buildQueries({{"_https._tcp.local", 12}}, true), std::vector<Bytes>{unicast});
}

TEST(DnsQuery, FollowUpQuestionsOneAfterAnotherUncompressed) {
    const std::string instance = "quorvan rack._http._tcp.local";
    // Three questions share one header with count 3; the repeated instance name is written out in
    // full each time, with no compression pointer.
    const std::vector<Question> questions = {{instance, 33}, {instance, 16}, {"rack.local", 1}};
    const Bytes expected = Bytes{0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0} + name(instance) + u16(33) + u16(1) +
                           name(instance) + u16(16) + u16(1) + name("rack.local") + u16(1) + u16(1);
    EXPECT_EQ(buildQueries(questions, false), std::vector<Bytes>{expected});
}

TEST(DnsQuery, LabelsAreCutEscapesUndoneAndEmptyLabelsLeftOut) {
    struct NameCase {
        const char* name;
        std::string asked;
        Bytes wire;
    };
    // Labels over 63 bytes are cut, a backslash escape becomes the bare character, and empty
    // labels from a trailing or doubled dot vanish, so the empty name is the lone root byte.
    const NameCase cases[] = {
        {"64-byte label cut to 63", std::string(64, 'a') + ".local",
         Bytes{63} + Bytes(63, 'a') + Bytes{5, 'l', 'o', 'c', 'a', 'l', 0}},
        {"a dot inside a label", "v1\\.2.local", Bytes{4, 'v', '1', '.', '2', 5, 'l', 'o', 'c', 'a', 'l', 0}},
        {"a backslash inside a label", "a\\\\b.local", Bytes{3, 'a', '\\', 'b', 5, 'l', 'o', 'c', 'a', 'l', 0}},
        {"trailing dot", "local.", Bytes{5, 'l', 'o', 'c', 'a', 'l', 0}},
        {"double dot", "a..local", Bytes{1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0}},
        {"empty name is the root", "", Bytes{0}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildQueries({{c.asked, 1}}, false), std::vector<Bytes>{kQueryHeaderOneQuestion + c.wire + u16(1) + u16(1)});
    }
}

TEST(DnsQuery, NoQuestionsNoQuery) { EXPECT_TRUE(buildQueries({}, false).empty()); }

TEST(DnsQuery, LongQuestionListsGoOutInSeveralQueriesOfWholeQuestions) {
    std::vector<Question> questions;
    // Each question takes 40 bytes (a 36-byte name plus type and class), so 4000 bytes of
    // questions cannot fit one datagram of at most 1472 bytes.
    for (int i = 0; i < 100; ++i) questions.push_back({"quorvan rack " + std::to_string(100 + i) + "._https._tcp.local", 33});
    const std::vector<Bytes> queries = buildQueries(questions, false);
    ASSERT_GT(queries.size(), 1u);
    Bytes allQuestions;
    size_t counted = 0;
    for (const Bytes& q : queries) {
        EXPECT_LE(q.size(), 1472u);
        // QDCOUNT is big-endian in bytes 4 and 5; summing the counts and joining everything after
        // each header must rebuild every question in order, with none split across datagrams.
        counted += size_t(q[4]) << 8 | q[5];
        allQuestions = allQuestions + Bytes(q.begin() + 12, q.end());
    }
    EXPECT_EQ(counted, questions.size());
    Bytes expected;
    for (const Question& q : questions) expected = expected + name(q.name) + u16(33) + u16(1);
    EXPECT_EQ(allQuestions, expected);
}

}  // namespace
}  // namespace discovery_test
