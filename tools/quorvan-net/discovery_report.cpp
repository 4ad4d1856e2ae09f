/*
 * Turns discovery answers into reports. listed filters the answers. link builds a URL from each
 * answer's host and port with an empty path. text and json render the list. Every server name and
 * TXT string passes through cleanText before it is printed, and serviceType gives back the type an
 * answer was found under.
 */
#include "discovery_report.h"

#include "json_writer.h"
#include "net/clean_text.h"
#include "net/url.h"
#include "protocol/json_value.h"

namespace discovery_report {

namespace {

const char* serviceType(const Found& found) {
    return found.secure ? quorvan_net::kSecureServiceType : quorvan_net::kPlainServiceType;
}

}  // namespace

std::string link(const Found& found) {
    const quorvan_net::Url url{found.secure, found.server.host, found.server.port, ""};
    // Answers whose Url is not valid get "", which text shows as "-".
    return url.valid() ? quorvan_net::linkText(url) : "";
}

std::vector<Found> listed(const std::vector<Found>& answers, bool all) {
    std::vector<Found> result;
    for (const Found& found : answers)
        if (all || (quorvan_net::isQuorvanServer(found.server) && !link(found).empty())) result.push_back(found);
    return result;
}

std::string text(const std::vector<Found>& servers, bool all) {
    std::string out;
    for (const Found& found : servers) {
        const std::string address = link(found);
        out += (address.empty() ? "-" : address) + "  " + quorvan_net::cleanText(found.server.name);
        if (all) {
            for (const std::string& entry : found.server.txt) out += "  " + quorvan_net::cleanText(entry);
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
        // Each entry is quoted here because the array goes in through addRaw as ready JSON text,
        // like the server objects below.
        for (const std::string& entry : found.server.txt) txt.push_back(quorvan_net::jsonQuote(quorvan_net::cleanText(entry)));
        items.push_back(tool_json::Object()
                            .add("link", link(found))
                            .add("name", quorvan_net::cleanText(found.server.name))
                            .add("service", serviceType(found))
                            .add("host", found.server.host)
                            .add("port", static_cast<int>(found.server.port))
                            .addRaw("txt", tool_json::array(txt))
                            .add("quorvan", quorvan_net::isQuorvanServer(found.server))
                            .text());
    }
    // The whole report ends with one newline.
    return tool_json::Object().addRaw("servers", tool_json::array(items)).text() + "\n";
}

}  // namespace discovery_report
