#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvan_sim {

// Who may connect and who may control: blocked addresses, the user limit and the tokens.
// Not thread-safe: the hub guards it.
class Admission {
public:
    Admission(std::vector<std::string> tokens, int maxUsers);

    struct Refusal {
        uint16_t code = 0;
        std::string reason;
    };
    // Why a WebSocket from this address is refused while `users` are served; empty when not.
    std::optional<Refusal> refusal(const std::string& address, size_t users) const;

    // With no tokens configured everyone may control.
    bool mayControl(const std::string& token) const;

    void block(const std::string& address) { blocked_.insert(address); }
    void unblock(const std::string& address) { blocked_.erase(address); }
    void setMaxUsers(int n) { maxUsers_ = n; }

private:
    std::vector<std::string> tokens_;
    int maxUsers_;
    std::set<std::string> blocked_;
};

}  // namespace quorvan_sim
