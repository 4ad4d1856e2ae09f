#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "net/websocket.h"
#include "net_command_support.h"

namespace {

int wsUsage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net ws URL [--pin FINGERPRINT] [--send TEXT]... [--count N] [--timeout MS]\n"
                 "  opens a WebSocket (http/https, or ws/wss), sends each TEXT, then prints each\n"
                 "  received message on its own line until N messages or the time-out.\n"
                 "  exit status: 0 done, 1 network error, 2 usage, 3 untrusted certificate,\n"
                 "  4 closed by the server\n");
    return status;
}

// The tool also takes ws:// and wss:// addresses, which the URL parser does not.
std::string httpScheme(const std::string& text) {
    if (text.compare(0, 5, "ws://") == 0) return "http://" + text.substr(5);
    if (text.compare(0, 6, "wss://") == 0) return "https://" + text.substr(6);
    return text;
}

void printMessage(const quorvan_net::WsMessage& message) {
    if (message.binary) {
        std::printf("binary %zu bytes\n", message.data.size());
    } else {
        std::fwrite(message.data.data(), 1, message.data.size(), stdout);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int runWsCommand(int argc, char** argv) {
    using namespace quorvan_net;
    std::string urlText;
    std::string pin;
    std::vector<std::string> texts;
    long count = -1;  // until the time-out
    long timeoutMs = net_command::kDefaultTimeoutMs;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return wsUsage(stdout, 0);
        if (std::strcmp(arg, "--pin") == 0 && i + 1 < argc) {
            pin = argv[++i];
        } else if (std::strcmp(arg, "--send") == 0 && i + 1 < argc) {
            texts.emplace_back(argv[++i]);
        } else if (std::strcmp(arg, "--count") == 0 && i + 1 < argc) {
            if (!net_command::parseNumber(argv[++i], 0, 1000000000, count)) return wsUsage(stderr, 2);
        } else if (std::strcmp(arg, "--timeout") == 0 && i + 1 < argc) {
            if (!net_command::parseNumber(argv[++i], 1, 3600000, timeoutMs)) return wsUsage(stderr, 2);
        } else if (arg[0] != '-' && urlText.empty()) {
            urlText = arg;
        } else {
            return wsUsage(stderr, net_command::kUsageError);
        }
    }
    if (urlText.empty()) return wsUsage(stderr, net_command::kUsageError);

    Url url = parseUrl(httpScheme(urlText));
    if (!url.valid()) {
        // Not echoed: a pasted link may carry its token.
        std::fprintf(stderr, "invalid URL (expected http://, https://, ws:// or wss://)\n");
        return net_command::kUsageError;
    }
    try {
        auto socket = wsConnect(url, "", pin, static_cast<int>(timeoutMs));
        for (const std::string& text : texts) wsSendText(*socket, text);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (long received = 0; count < 0 || received < count;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            WsMessage message;
            if (!wsReceive(*socket, message, static_cast<int>(left.count()))) continue;
            printMessage(message);
            ++received;
        }
        wsClose(*socket);
        return net_command::kOk;
    } catch (const ClosedError& closed) {
        std::printf("closed %d %s\n", closed.closeCode, closed.what());
        return net_command::kClosedByServer;
    } catch (const NetError& error) {
        return net_command::reportFailure(error);
    }
}
