#pragma once

// A probe of a server's description on a thread of its own. The thread writes only its
// outcome, under the mutex, and then says so through the atomic flags.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/url.h"
#include "ui/source_control.h"

namespace quorvan_module {

class ProbeWorker {
public:
    ProbeWorker() = default;
    ~ProbeWorker();
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    void start(const quorvan_net::ServerLink& link, const std::string& pin);
    bool running() const { return probing_; }
    bool outcomeWaiting() const { return ready_; }
    // The outcome of the last probe, once.
    std::optional<quorvan_ui::ProbeOutcome> take();

private:
    std::mutex mutex_;
    quorvan_ui::ProbeOutcome outcome_;
    std::thread thread_;
    std::atomic<bool> probing_{false};
    std::atomic<bool> ready_{false};
};

}  // namespace quorvan_module
