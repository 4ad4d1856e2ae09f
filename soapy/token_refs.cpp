#include "soapy/token_refs.h"

#include <map>
#include <mutex>
#include <utility>

#include "net/random_source.h"

namespace quorvan_soapy {

namespace {

// Random, so that a reference read from one device string cannot be turned into another's.
constexpr size_t kRefBytes = 16;

struct Granted {
    std::string server;  // linkText of the link the token came with
    std::string token;
};

struct TokenTable {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> refs;  // (server, token) → reference
    std::map<std::string, Granted> granted;                           // reference → server and token
};

TokenTable& table() {
    static TokenTable instance;
    return instance;
}

}  // namespace

std::string tokenRef(const std::string& token, const std::string& server) {
    if (token.empty()) return "";
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto key = std::make_pair(server, token);
    auto it = t.refs.find(key);
    if (it != t.refs.end()) return it->second;
    std::string ref;
    do ref = quorvan_net::unguessableHex(kRefBytes);
    while (t.granted.count(ref) != 0);
    t.refs.emplace(key, ref);
    t.granted.emplace(ref, Granted{server, token});
    return ref;
}

std::string tokenOfRef(const std::string& ref, const std::string& server) {
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.granted.find(ref);
    return it == t.granted.end() || it->second.server != server ? "" : it->second.token;
}

}  // namespace quorvan_soapy
