#pragma once

// Discovery of servers on the local network on a thread of its own. The thread writes only
// its result, under the mutex, and then says so through the atomic flags.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan_ui {

class ScanWorker {
public:
    ScanWorker() = default;
    ~ScanWorker();
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    void start();
    bool running() const { return scanning_; }
    // A scan has finished since the menu was made.
    bool answered() const { return scanned_ && !scanning_; }
    // True once after every finished scan.
    bool takeFinished() { return finished_.exchange(false); }
    // The links the last finished scan found.
    std::vector<std::string> found() const;
    // false when the last scan could not open a socket at all (nothing was asked).
    bool listened() const { return listened_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> found_;
    std::thread thread_;
    std::atomic<bool> scanning_{false};
    std::atomic<bool> scanned_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> listened_{true};
};

}  // namespace quorvan_ui
