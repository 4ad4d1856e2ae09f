#include "link_argument.h"

#include <cstring>

#include "client/receiver_check.h"

namespace link_argument {

void scrub(char* argument) {
    char* start = std::strpbrk(argument, "?#");
    if (!start) return;
    // Zero bytes, not stars: the token's length is not shown either.
    std::memset(start, 0, std::strlen(start));
}

bool take(char* argument, quorvan_net::ServerLink& link) {
    std::string problem;
    return take(argument, link, problem);
}

bool take(char* argument, quorvan_net::ServerLink& link, std::string& problem) {
    problem = quorvan_net::serverLinkProblem(argument);
    link = quorvan_net::parseServerLink(argument);
    scrub(argument);
    return problem.empty();
}

args::Operands operand(quorvan_net::ServerLink& link, bool& given) {
    const auto takeOne = [&link, &given](char* argument, std::string& error) {
        if (given) {
            scrub(argument);
            error = "one LINK only";
            return false;
        }
        given = true;
        std::string problem;
        if (link_argument::take(argument, link, problem)) return true;
        error = invalidText(problem);
        return false;
    };
    return {takeOne};
}

std::string invalidText(const std::string& problem) { return receiver_check::invalidLinkText(problem); }

}  // namespace link_argument
