#pragma once

// Three network namespaces in a row: the server's, the relay's and the client's. Two veth
// pairs join them, and the impairment relay in the middle forwards frames between them, so
// that server and client share one subnet (10.99.64.0/24) and everything between them can be
// delayed, lost, throttled or cut at run time. Names carry the process id; namespaces left
// by a test process that died are removed by the next one.

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/network_namespaces.h"

namespace netns_test {

constexpr char kServerAddress[] = "10.99.64.1";
constexpr char kClientAddress[] = "10.99.64.2";

struct RelayStats {
    uint64_t upFrames = 0, upBytes = 0, upDropped = 0;
    uint64_t downFrames = 0, downBytes = 0, downDropped = 0;
    uint64_t upOpens = 0;  // TCP connections the client opened through the relay
};

class NetnsBridge {
public:
    // Throws std::runtime_error (saying why) after removing whatever it had made.
    NetnsBridge();
    ~NetnsBridge();
    NetnsBridge(const NetnsBridge&) = delete;
    NetnsBridge& operator=(const NetnsBridge&) = delete;

    const std::string& serverNamespace() const { return server_; }
    const std::string& clientNamespace() const { return client_; }
    int relayPid() const { return relay_->pid(); }

    // `argv` run inside namespace `ns` through `ip netns exec`.
    std::vector<std::string> inside(const std::string& ns, const std::vector<std::string>& argv) const;

    // One relay command; returns once the relay has applied it. Throws on an error answer or
    // when no answer came.
    void impair(const std::string& command);
    RelayStats stats();

private:
    void create();
    void startRelay();
    void remove();
    std::string ask(const std::string& command);

    std::string server_;
    std::string middle_;
    std::string client_;
    std::unique_ptr<test_common::ChildProcess> relay_;
};

}  // namespace netns_test
