/*
 * Looks for servers of the secure, then the plain service type on a thread of its own, with 2.5 s
 * per type, so a scan lasts about five seconds. The thread stores the links under the mutex first.
 * Then it sets the flags the menu polls: listened, scanned, no longer scanning, finished.
 */
#include "ui/scan_worker.h"

#include <exception>
#include <utility>

#include "discovery/discover_servers.h"
#include "ui/server_choices.h"

namespace quorvan_ui {

namespace {

constexpr int kDiscoveryTimeoutMs = 2500;

// false when neither type could be listened for at all.
bool runDiscovery(std::vector<std::string>& found) {
    bool listened = false;
    for (const auto& [type, secure] : {std::pair<const char*, bool>{quorvan_net::kSecureServiceType, true},
                                       std::pair<const char*, bool>{quorvan_net::kPlainServiceType, false}}) {
        try {
            const quorvan_net::DiscoveryResult result = quorvan_net::discoverServers(type, kDiscoveryTimeoutMs);
            // One type that listened is enough for the scan to count as listened.
            listened = listened || result.listened;
            const std::vector<std::string> links = discoveredLinks(result.servers, secure);
            found.insert(found.end(), links.begin(), links.end());
        } catch (const std::exception&) {
            // A type that cannot be browsed contributes nothing; the other may still answer.
        }
    }
    return listened;
}

}  // namespace

// The thread is joined, so it never outlives the members it writes.
ScanWorker::~ScanWorker() {
    if (thread_.joinable()) thread_.join();
}

void ScanWorker::start() {
    // A finished earlier thread is joined before the handle is reused. Assigning to a joinable
    // std::thread would terminate.
    if (thread_.joinable()) thread_.join();
    scanning_ = true;
    thread_ = std::thread([this] {
        std::vector<std::string> found;
        const bool listened = runDiscovery(found);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The list is replaced before any flag is set, so a reader who sees finished_ gets the
            // new list.
            found_ = std::move(found);
        }
        listened_ = listened;
        scanned_ = true;
        // scanning_ clears before finished_ is set, so answered() already holds when
        // takeFinished() first returns true.
        scanning_ = false;
        finished_ = true;
    });
}

std::vector<std::string> ScanWorker::found() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_;
}

}  // namespace quorvan_ui
