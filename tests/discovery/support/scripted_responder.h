#pragma once

// A multicast DNS responder written for the tests, for what real responders will not do:
// it records every query it receives (with the time it arrived) and answers as its
// script says, from inside the responder namespace.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "dns_records.h"

namespace discovery_test {

struct AskedQuestion {
    std::string name;
    uint16_t type = 0;
    uint16_t qclass = 0;
};

struct ReceivedQuery {
    std::chrono::steady_clock::time_point at;  // when it arrived, by the kernel's stamp
    uint16_t sourcePort = 0;
    std::vector<AskedQuestion> questions;

    bool fromListeningSocket() const { return sourcePort == 5353; }
    bool asks(const std::string& name, uint16_t type) const;
};

// Reads the questions of a query (no compression, as queries are sent); false for
// anything else, responses included.
bool readQuery(const uint8_t* data, size_t size, std::vector<AskedQuestion>& questions);

struct Reply {
    enum To { group, sender } to = group;
    Bytes datagram;
};
using Script = std::function<std::vector<Reply>(const ReceivedQuery&)>;

class ScriptedResponder {
public:
    using Queries = std::vector<ReceivedQuery>;

    // Returns once it listens on port 5353 in `ns`; throws when it cannot.
    ScriptedResponder(const std::string& ns, Script script);
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    Queries queries();
    // Waits until `done` holds for the queries received so far; false on time-out.
    bool waitFor(const std::function<bool(const Queries&)>& done, int timeoutMs = 10000);
    // Sends a marker from `clientNs` to the responder and waits until it arrived, so that
    // every datagram sent before it has been seen.
    bool drain(const std::string& clientNs, int timeoutMs = 10000);

private:
    void serve();
    void handle(const uint8_t* data, size_t size, const sockaddr_in& from, std::chrono::steady_clock::time_point arrived);

    std::string ns_;
    Script script_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    Queries queries_;
    int markers_ = 0;
    std::string setupError_;
    bool ready_ = false;
    std::thread thread_;
};

}  // namespace discovery_test
