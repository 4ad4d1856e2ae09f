/*
 * Runs the fetch subcommand: one HTTP GET of a URL, with an optional pin and timeout. It prints
 * the status, the cleaned headers, a blank line and then the body. A NetError from the request is
 * handed to net_command for reporting and sets the exit status.
 */
#include <cstdio>
#include <string>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "link_scrub.h"
#include "net/http_client.h"
#include "net/clean_text.h"
#include "net/url.h"
#include "stream_command/stream_console.h"
#include "net_command_support.h"

namespace {

using args::ExitStatus;

struct FetchOptions {
    std::string url;
    std::string pin;
    long timeoutMs = net_command::kDefaultTimeoutMs;
};

args::Outcome readFetchOptions(int argc, char** argv, FetchOptions& o, std::string& error) {
    const args::Outcome outcome = args::parse(
        argc, argv, {net_command::pinOption(o.pin), args::whole("--timeout", 1L, net_command::kMaxTimeoutMs, o.timeoutMs)},
        link_argument::scrubbedSingle(o.url, "URL"), error);
    // Refused only when parsing asked to run, so help and usage errors pass through unchanged.
    if (outcome == args::Outcome::kRun && o.url.empty()) return args::refuse(error, "a URL is required");
    // Not echoed: a pasted link may carry its token.
    const std::string problem = quorvan_net::urlProblem(o.url);
    // urlProblem is computed for every outcome but used only when the command would run.
    if (outcome == args::Outcome::kRun && !problem.empty()) return args::refuse(error, "invalid URL: " + problem);
    return outcome;
}

}  // namespace

ExitStatus runFetchCommand(int argc, char** argv) {
    using namespace quorvan_net;
    FetchOptions o;
    const auto read = [&](std::string& error) { return readFetchOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("fetch", help::usage(help::kFetchHelp), read)) return *ended;

    Url url = parseUrl(o.url);
    // The whole path is the request target; the server has no base path here.
    std::string target = url.path.empty() ? "/" : url.path;
    // The path is cleared from the Url so it is sent only once, as the target.
    url.path.clear();
    try {
        HttpResponse response = httpFetch(url, "GET", target, o.pin, static_cast<int>(o.timeoutMs));
        std::printf("HTTP %d\n", response.status);
        // Header names and values are always cleaned; the body is cleaned only for a terminal.
        for (const auto& field : response.headers)
            std::printf("%s: %s\n", cleanText(field.first).c_str(), cleanText(field.second).c_str());
        std::printf("\n");
        // Into a file or a pipe the document goes as it came; a terminal sees it cleaned.
        const std::string body = stream_console::stdoutIsTerminal() ? cleanText(response.body, TextLayout::kBlock) : response.body;
        std::fwrite(body.data(), 1, body.size(), stdout);
        return ExitStatus::kSuccess;
    } catch (const NetError& error) {
        // Any NetError from the request or the response ends up here.
        return net_command::reportFailure(error);
    }
}
