#pragma once

// A probe of a server's description on a thread of its own. The thread writes only its
// outcome, under the mutex, and then says so through the atomic flags. Stopping (also by a
// new probe or the destructor, when the plug-in is unloaded) ends the probe's waits at once.

#include <atomic>
#include <cstdint>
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

    // Ends a probe still running first.
    void start(const quorvan_net::ServerLink& link, const std::string& pin);
    // Returns once the thread has ended; a probe it ended leaves no outcome.
    void stop();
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
    std::atomic<uint8_t> stopFlag_{0};
};

}  // namespace quorvan_module
