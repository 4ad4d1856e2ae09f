#include "admission.h"

#include <openssl/crypto.h>

#include "protocol/close_codes.h"
#include "protocol/server_texts.h"

namespace quorvan_sim {

Admission::Admission(std::vector<std::string> tokens, int maxUsers) : tokens_(std::move(tokens)), maxUsers_(maxUsers) {}

std::optional<Admission::Refusal> Admission::refusal(const std::string& address, size_t users) const {
    if (blocked_.count(address)) return Refusal{quorvan_net::kCloseBlocked, "blocked"};
    if (int(users) >= maxUsers_)
        return Refusal{quorvan_net::kCloseServerFull,
                       quorvan_net::kServerFullLead + std::to_string(users) + " of " + std::to_string(maxUsers_) + " users"};
    return std::nullopt;
}

bool Admission::mayControl(const std::string& token) const {
    if (tokens_.empty()) return true;
    // Compared in constant time, and every token is tried, so neither the timing nor the
    // order reveals how much of a token matched.
    bool match = false;
    for (const auto& t : tokens_) {
        if (t.size() == token.size() && CRYPTO_memcmp(t.data(), token.data(), t.size()) == 0) match = true;
    }
    return match;
}

}  // namespace quorvan_sim
