#include "discovery_report.h"

#include <cstdio>

#include "json_writer.h"
#include "net/url.h"
#include "protocol/json_value.h"

namespace discovery_report {

namespace {

// Length of the well-formed UTF-8 sequence at `i` (at least two bytes), or 0.
size_t utf8Sequence(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || i + length > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

std::string hexByte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

const char* serviceType(const Found& found) {
    return found.secure ? quorvan_net::kSecureServiceType : quorvan_net::kPlainServiceType;
}

}  // namespace

std::string link(const Found& found) {
    const quorvan_net::Url url{found.secure, found.server.host, found.server.port, ""};
    return url.valid() ? quorvan_net::linkText(url) : "";
}

std::vector<Found> listed(const std::vector<Found>& answers, bool all) {
    std::vector<Found> result;
    for (const Found& found : answers)
        if (all || (quorvan_net::isQuorvanServer(found.server) && !link(found).empty())) result.push_back(found);
    return result;
}

std::string safeText(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        const size_t sequence = byte >= 0x80 ? utf8Sequence(bytes, i) : 0;
        if (sequence > 0) {
            out.append(bytes, i, sequence);
            i += sequence;
            continue;
        }
        if (byte < 0x20 || byte >= 0x7F) {
            out += hexByte(byte);
        } else {
            if (byte == '\\') out += '\\';
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return out;
}

std::string text(const std::vector<Found>& servers, bool all) {
    std::string out;
    for (const Found& found : servers) {
        const std::string address = link(found);
        out += (address.empty() ? "-" : address) + "  " + safeText(found.server.name);
        if (all) {
            for (const std::string& entry : found.server.txt) out += "  " + safeText(entry);
            if (!quorvan_net::isQuorvanServer(found.server)) out += "  (not a Quorvan server)";
        }
        out += "\n";
    }
    return out;
}

std::string json(const std::vector<Found>& servers) {
    std::vector<std::string> items;
    for (const Found& found : servers) {
        std::vector<std::string> txt;
        for (const std::string& entry : found.server.txt) txt.push_back(quorvan_net::jsonQuote(safeText(entry)));
        items.push_back(tool_json::Object()
                            .add("link", link(found))
                            .add("name", safeText(found.server.name))
                            .add("service", serviceType(found))
                            .add("host", found.server.host)
                            .add("port", static_cast<int>(found.server.port))
                            .addRaw("txt", tool_json::array(txt))
                            .add("quorvan", quorvan_net::isQuorvanServer(found.server))
                            .text());
    }
    return tool_json::Object().addRaw("servers", tool_json::array(items)).text() + "\n";
}

}  // namespace discovery_report
