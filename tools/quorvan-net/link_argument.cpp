#include "link_argument.h"

#include <cstring>

namespace link_argument {

void scrub(char* argument) {
    char* start = std::strpbrk(argument, "?#");
    if (!start) return;
    // Zero bytes, not stars: the token's length is not shown either.
    std::memset(start, 0, std::strlen(start));
}

bool take(char* argument, quorvan_net::ServerLink& link) {
    link = quorvan_net::parseServerLink(argument);
    scrub(argument);
    return link.valid();
}

args::Operands operand(quorvan_net::ServerLink& link, bool& given) {
    const auto takeOne = [&link, &given](char* argument, std::string& error) {
        if (given) {
            scrub(argument);
            error = "one LINK only";
            return false;
        }
        given = true;
        if (link_argument::take(argument, link)) return true;
        error = invalidText();
        return false;
    };
    return {takeOne};
}

const char* invalidText() { return "invalid server link (expected http://HOST[:PORT] or https://HOST[:PORT])"; }

}  // namespace link_argument
