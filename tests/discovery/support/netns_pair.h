#pragma once

// Two network namespaces joined by a veth pair, so that multicast DNS never reaches the
// machine's own network: a responder side (10.99.0.1 on "vr") and a client side
// (10.99.0.2 on "vc"). Names are unique per process, so parallel tests never meet.

#include <functional>
#include <string>
#include <vector>

#include "common/network_namespaces.h"

namespace discovery_test {

constexpr char kResponderAddress[] = "10.99.0.1";
constexpr char kClientAddress[] = "10.99.0.2";

class NetnsPair {
public:
    // Both namespaces with their veth ends up; throws std::runtime_error (saying why)
    // after removing whatever it had made.
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& responder() const { return responder_; }
    const std::string& client() const { return client_; }

    // `argv` run inside `ns` through `ip netns exec`.
    std::vector<std::string> inside(const std::string& ns, const std::vector<std::string>& argv) const;

private:
    void create();
    void remove();

    std::string responder_;
    std::string client_;
};

// Runs `body` on a thread that has entered namespace `ns` (sockets it opens live there),
// and returns when it ends. Throws when the namespace cannot be entered.
void runInNamespace(const std::string& ns, const std::function<void()>& body);

}  // namespace discovery_test
