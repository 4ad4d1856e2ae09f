/*
 * Encodes questions as multicast DNS queries. appendQuestion turns a dotted, escaped name into
 * length-prefixed labels. buildQueries packs the encoded questions behind 12-byte zeroed headers,
 * splits them across datagrams at kMaxQuerySize and writes each header's question count last.
 */
#include "discovery/dns_query.h"

#include <algorithm>

#include "discovery/mdns_constants.h"

namespace quorvan_net {
namespace mdns {

namespace {

void append16(Datagram& out, uint16_t value) {
    // Network byte order: high byte first.
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void appendLabel(Datagram& out, const std::string& label) {
    const size_t length = std::min(label.size(), kMaxLabelLength);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
}

Datagram emptyQuery() { return Datagram(kHeaderSize, 0); }

void setQuestionCount(Datagram& query, size_t count) {
    // Bytes 4 and 5 of the header hold QDCOUNT, big-endian.
    query[4] = static_cast<uint8_t>(count >> 8);
    query[5] = static_cast<uint8_t>(count & 0xFF);
}

}  // namespace

void appendQuestion(Datagram& out, const Question& question, bool unicastResponse) {
    // Empty labels are skipped: a zero length byte would end the name early.
    std::string label;
    for (size_t i = 0; i < question.name.size(); ++i) {
        const char c = question.name[i];
        // A backslash takes the next byte into the label as it is, so "a\.b.local" becomes the
        // labels "a.b" and "local"; a backslash at the very end is kept as an ordinary byte.
        if (c == '\\' && i + 1 < question.name.size()) {
            label += question.name[++i];
        } else if (c == '.') {
            if (!label.empty()) appendLabel(out, label);
            label.clear();
        } else {
            label += c;
        }
    }
    if (!label.empty()) appendLabel(out, label);
    out.push_back(0);
    append16(out, question.type);
    append16(out, unicastResponse ? static_cast<uint16_t>(kClassIn | kUnicastResponseBit) : kClassIn);
}

std::vector<Datagram> buildQueries(const std::vector<Question>& questions, bool unicastResponse) {
    std::vector<Datagram> queries;
    Datagram query = emptyQuery();
    size_t count = 0;
    for (const Question& question : questions) {
        Datagram encoded;
        appendQuestion(encoded, question, unicastResponse);
        // The count check lets a first question that alone passes the limit still go out, in a
        // query of its own.
        if (count > 0 && query.size() + encoded.size() > kMaxQuerySize) {
            setQuestionCount(query, count);
            queries.push_back(std::move(query));
            query = emptyQuery();
            count = 0;
        }
        query.insert(query.end(), encoded.begin(), encoded.end());
        ++count;
    }
    if (count > 0) {
        setQuestionCount(query, count);
        queries.push_back(std::move(query));
    }
    return queries;
}

}  // namespace mdns
}  // namespace quorvan_net
