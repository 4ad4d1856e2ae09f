#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "link_scrub.h"
#include "net/clean_text.h"
#include "net/url.h"
#include "net/websocket.h"
#include "net_command_support.h"

namespace {

using args::ExitStatus;

struct WsOptions {
    std::string url;
    std::string pin;
    std::vector<std::string> texts;
    long count = -1;  // until the time-out
    long timeoutMs = net_command::kDefaultTimeoutMs;
};

// The tool also takes ws:// and wss:// addresses, which the URL parser does not.
std::string httpScheme(const std::string& text) {
    if (text.compare(0, 5, "ws://") == 0) return "http://" + text.substr(5);
    if (text.compare(0, 6, "wss://") == 0) return "https://" + text.substr(6);
    return text;
}

args::Outcome readWsOptions(int argc, char** argv, WsOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        net_command::pinOption(o.pin),
        args::value("--send",
                    [&o](const char* text) {
                        o.texts.emplace_back(text);
                        return true;
                    }),
        args::whole("--count", 0L, 1000000000L, o.count),
        args::whole("--timeout", 1L, net_command::kMaxTimeoutMs, o.timeoutMs),
    };
    const args::Outcome outcome = args::parse(argc, argv, options, link_argument::scrubbedSingle(o.url, "URL"), error);
    // Only a parse that says to run is checked. Help and refusals pass through as they came.
    if (outcome == args::Outcome::kRun && o.url.empty()) return args::refuse(error, "a URL is required");
    // Not echoed: a pasted link may carry its token.
    const std::string problem = quorvan_net::urlProblem(httpScheme(o.url));
    if (outcome == args::Outcome::kRun && !problem.empty()) return args::refuse(error, "invalid URL: " + problem);
    return outcome;
}

void printMessage(const quorvan_net::WsMessage& message) {
    if (message.binary) {
        // Binary content is not printed, only its length.
        std::printf("binary %zu bytes\n", message.data.size());
    } else {
        // One line per message: a message's own line breaks are shown, not followed.
        const std::string text(message.data.begin(), message.data.end());
        std::printf("%s\n", quorvan_net::cleanText(text).c_str());
    }
    // Flushed per message, so a reader of piped output sees each one as it arrives.
    std::fflush(stdout);
}

}  // namespace

ExitStatus runWsCommand(int argc, char** argv) {
    using namespace quorvan_net;
    WsOptions o;
    const auto read = [&](std::string& error) { return readWsOptions(argc, argv, o, error); };
    // endsHere gives a status when help was shown or the options were refused. Otherwise `o` is
    // filled and the command goes on.
    if (const auto ended = args::endsHere("ws", help::usage(help::kWsHelp), read)) return *ended;

    Url url = parseUrl(httpScheme(o.url));
    try {
        auto socket = wsConnect(url, "", o.pin, static_cast<int>(o.timeoutMs));
        for (const std::string& text : o.texts) wsSendText(*socket, text);
        // One deadline covers all the receiving. It starts after the connect and the sends, and
        // the connect has its own time-out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeoutMs);
        // A count of -1 sets no limit, so only the deadline ends the loop. A count of 0, which
        // --count allows, receives nothing and closes at once.
        for (long received = 0; o.count < 0 || received < o.count;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            WsMessage message;
            // A false return counts nothing and loops back to check the deadline again.
            if (!wsReceive(*socket, message, static_cast<int>(left.count()))) continue;
            printMessage(message);
            ++received;
        }
        wsClose(*socket);
        return ExitStatus::kSuccess;
    } catch (const ClosedError& closed) {
        // The server's reason passes through cleanText like every other server text printed here.
        std::printf("closed %d %s\n", closed.closeCode, quorvan_net::cleanText(closed.what()).c_str());
        return ExitStatus::kClosedByServer;
    } catch (const NetError& error) {
        return net_command::reportFailure(error);
    }
}
