#include "ui/scan_worker.h"

#include <exception>
#include <utility>

#include "discovery/discover_servers.h"
#include "ui/server_choices.h"

namespace quorvan_ui {

namespace {

constexpr int kDiscoveryTimeoutMs = 2500;

std::vector<std::string> runDiscovery() {
    std::vector<std::string> found;
    for (const auto& [type, secure] : {std::pair<const char*, bool>{"_https._tcp.local", true},
                                       std::pair<const char*, bool>{"_http._tcp.local", false}}) {
        try {
            const std::vector<std::string> links =
                discoveredLinks(quorvan_net::discoverServers(type, kDiscoveryTimeoutMs), secure);
            found.insert(found.end(), links.begin(), links.end());
        } catch (const std::exception&) {
            // A type that cannot be browsed contributes nothing; the other may still answer.
        }
    }
    return found;
}

}  // namespace

ScanWorker::~ScanWorker() {
    if (thread_.joinable()) thread_.join();
}

void ScanWorker::start() {
    if (thread_.joinable()) thread_.join();
    scanning_ = true;
    thread_ = std::thread([this] {
        std::vector<std::string> found = runDiscovery();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            found_ = std::move(found);
        }
        scanned_ = true;
        scanning_ = false;
        finished_ = true;
    });
}

std::vector<std::string> ScanWorker::found() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_;
}

}  // namespace quorvan_ui
