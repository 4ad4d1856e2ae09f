/*
 * Reads a server link from the command line into quorvan_net::ServerLink and scrubs the argument,
 * either directly through take or as the single LINK operand during args parsing. completeToken
 * then settles the token. It comes from --token-file, which may not be combined with a token in
 * the link, or else from the environment variable when the link has none.
 */
#include "link_argument.h"

#include <cstdlib>

#include "client/receiver_check.h"
#include "net/private_file.h"
#include "net/token_file.h"

namespace link_argument {

// For callers that only need to know whether the link is valid, not why.
bool take(char* argument, quorvan_net::ServerLink& link) {
    std::string problem;
    return take(argument, link, problem);
}

bool take(char* argument, quorvan_net::ServerLink& link, std::string& problem) {
    problem = quorvan_net::serverLinkProblem(argument);
    // The problem and the link are both read before scrub, so each sees the argument as given.
    // link is filled even when the argument is invalid.
    link = quorvan_net::parseServerLink(argument);
    scrub(argument);
    return problem.empty();
}

args::Operands operand(quorvan_net::ServerLink& link, bool& given) {
    const auto takeOne = [&link, &given](char* argument, std::string& error) {
        // A second LINK is scrubbed too before it is refused, so it gets the same treatment as the
        // first.
        if (given) {
            scrub(argument);
            error = "one LINK only";
            return false;
        }
        given = true;
        std::string problem;
        if (link_argument::take(argument, link, problem)) return true;
        // The link's own problem text becomes the message shown for an invalid LINK.
        error = invalidText(problem);
        return false;
    };
    return {takeOne};
}

args::Option tokenFileOption(std::string& path) { return args::path("--token-file", path); }

bool completeToken(quorvan_net::ServerLink& link, const std::string& tokenFile, std::string& error) {
    if (!tokenFile.empty()) {
        // A token in both the link and a file is refused, rather than one replacing the other.
        if (!link.token.empty()) {
            error = "--token-file and a link with its own #token= cannot go together: give the token once";
            return false;
        }
        try {
            link.token = quorvan_net::readTokenFile(tokenFile);
        } catch (const quorvan_net::FileError& e) {
            error = std::string("--token-file: ") + e.what();
            return false;
        }
        return true;
    }
    const char* fromEnvironment = std::getenv(kTokenVariable);
    // The environment variable is used only when there is no token file and the link carries no
    // token.
    if (link.token.empty() && fromEnvironment != nullptr) link.token = fromEnvironment;
    return true;
}

std::string invalidText(const std::string& problem) { return receiver_check::invalidLinkText(problem); }

}  // namespace link_argument
