#include "soapy/token_refs.h"

#include <map>
#include <mutex>

namespace quorvan_soapy {

namespace {

struct TokenTable {
    std::mutex mutex;
    std::map<std::string, std::string> refs;    // token → reference
    std::map<std::string, std::string> tokens;  // reference → token
};

TokenTable& table() {
    static TokenTable instance;
    return instance;
}

}  // namespace

std::string tokenRef(const std::string& token) {
    if (token.empty()) return "";
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.refs.find(token);
    if (it != t.refs.end()) return it->second;
    const std::string ref = "t" + std::to_string(t.refs.size() + 1);
    t.refs.emplace(token, ref);
    t.tokens.emplace(ref, token);
    return ref;
}

std::string tokenOfRef(const std::string& ref) {
    TokenTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.tokens.find(ref);
    return it == t.tokens.end() ? "" : it->second;
}

}  // namespace quorvan_soapy
