#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "net/http_client.h"
#include "net_command_support.h"

namespace {

int fetchUsage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net fetch URL [--pin FINGERPRINT] [--timeout MS]\n"
                 "  GET of the URL; prints the status, the header fields and the body.\n"
                 "  exit status: 0 any HTTP answer, 1 network error, 2 usage,\n"
                 "  3 untrusted certificate (its fingerprint is printed for --pin)\n");
    return status;
}

}  // namespace

int runFetchCommand(int argc, char** argv) {
    using namespace quorvan_net;
    std::string urlText;
    std::string pin;
    long timeoutMs = net_command::kDefaultTimeoutMs;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return fetchUsage(stdout, 0);
        if (std::strcmp(arg, "--pin") == 0 && i + 1 < argc) {
            pin = argv[++i];
        } else if (std::strcmp(arg, "--timeout") == 0 && i + 1 < argc) {
            if (!net_command::parseNumber(argv[++i], 1, 3600000, timeoutMs)) return fetchUsage(stderr, 2);
        } else if (arg[0] != '-' && urlText.empty()) {
            urlText = arg;
        } else {
            return fetchUsage(stderr, net_command::kUsageError);
        }
    }
    if (urlText.empty()) return fetchUsage(stderr, net_command::kUsageError);

    Url url = parseUrl(urlText);
    if (!url.valid()) {
        // Not echoed: a pasted link may carry its token.
        std::fprintf(stderr, "invalid URL (expected http:// or https://)\n");
        return net_command::kUsageError;
    }
    // The whole path is the request target; the server has no base path here.
    std::string target = url.path.empty() ? "/" : url.path;
    url.path.clear();
    try {
        HttpResponse response = httpFetch(url, "GET", target, pin, static_cast<int>(timeoutMs));
        std::printf("HTTP %d\n", response.status);
        for (const auto& field : response.headers) std::printf("%s: %s\n", field.first.c_str(), field.second.c_str());
        std::printf("\n");
        std::fwrite(response.body.data(), 1, response.body.size(), stdout);
        return net_command::kOk;
    } catch (const NetError& error) {
        return net_command::reportFailure(error);
    }
}
