#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/url.h"

namespace {

void checkUrl(const quorvan_net::Url& url) {
    if (!url.valid()) {
        if (url.secure || !url.host.empty() || url.port != 0 || !url.path.empty()) std::abort();
        return;
    }
    if (url.port < 1 || url.port > 65535) std::abort();
    if (!url.path.empty() && (url.path[0] != '/' || url.path.back() == '/')) std::abort();
    if (url.path.find_first_of("?#") != std::string::npos) std::abort();
    // Nothing in an address may end a request line or add a header.
    if (!quorvan_net::isVisibleAscii(url.host) || !quorvan_net::isVisibleAscii(url.path)) std::abort();
    // The text forms must be producible for every valid address.
    if (quorvan_net::linkText(url).empty() || quorvan_net::authority(url).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const quorvan_net::Url url = quorvan_net::parseUrl(text);
    checkUrl(url);
    // A reason for every refusal; the strict reading only refuses more.
    if (quorvan_net::urlProblem(text).empty() && !url.valid()) std::abort();
    quorvan_net::ServerLink link = quorvan_net::parseServerLink(text);
    checkUrl(link.toUrl());
    if (!link.valid() && quorvan_net::serverLinkProblem(text).empty()) std::abort();
    if (!link.valid() && !link.token.empty()) std::abort();  // a token never outlives its address
    (void)quorvan_net::tokenParam(text);
    return 0;
}
