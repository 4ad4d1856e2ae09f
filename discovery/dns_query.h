#pragma once

// Multicast DNS queries as sent on the wire: header, then questions without compression.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan_net {
namespace mdns {

struct Question {
    std::string name;  // as read by readName: dotted, "\." and "\\" for bytes within a label
    uint16_t type = 0;
};

using Datagram = std::vector<uint8_t>;

// The questions as queries with ID 0 and no flags; QCLASS IN, with the unicast-response bit
// when asked. All in one query unless that would pass kMaxQuerySize: then as many queries
// as needed, each holding whole questions. No questions, no queries.
std::vector<Datagram> buildQueries(const std::vector<Question>& questions, bool unicastResponse);

// One question: the name's labels (each cut to 63 bytes, empty ones left out), the zero
// byte, QTYPE, QCLASS.
void appendQuestion(Datagram& out, const Question& question, bool unicastResponse);

}  // namespace mdns
}  // namespace quorvan_net
