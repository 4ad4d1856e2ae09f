// The probe and discovery threads: each runs alone, writes only its result under its
// mutex, then hands over with atomic flags that the next frame consumes.

#include <set>

#include "discovery/discover_servers.h"
#include "module/module_config.h"
#include "module/quorvan_net_source_module.h"
#include "net/net_error.h"
#include "net/url.h"
#include "ui/server_choices.h"

namespace quorvan_module {

namespace {

constexpr int kProbeTimeoutMs = 8000;
constexpr int kDiscoveryTimeoutMs = 2500;

QuorvanNetSourceModule::ProbeResult runProbe(const quorvan_net::ServerLink& link, const std::string& pin,
                                             const std::string& key) {
    QuorvanNetSourceModule::ProbeResult result;
    result.key = key;
    try {
        result.info = quorvan_net::probeServer(link, pin, kProbeTimeoutMs);
        result.ok = true;
    } catch (const quorvan_net::CertError& e) {
        result.error = e.what();
        result.fingerprint = e.fingerprint;
    } catch (const quorvan_net::NetError& e) {
        result.error = quorvan_net::probeFailureText(e);
    } catch (const std::exception& e) {
        // Nothing may leave the thread; anything else is still a failed probe.
        result.error = e.what();
    }
    return result;
}

std::vector<std::string> runDiscovery() {
    std::vector<std::string> found;
    for (const auto& [type, secure] : {std::pair<const char*, bool>{"_https._tcp.local", true},
                                       std::pair<const char*, bool>{"_http._tcp.local", false}}) {
        try {
            const std::vector<std::string> links =
                quorvan_ui::discoveredLinks(quorvan_net::discoverServers(type, kDiscoveryTimeoutMs).servers, secure);
            found.insert(found.end(), links.begin(), links.end());
        } catch (const std::exception&) {
            // A type that cannot be browsed contributes nothing; the other may still answer.
        }
    }
    return found;
}

}  // namespace

void QuorvanNetSourceModule::probe() {
    if (probing) {
        reprobePending = true;
        return;
    }
    quorvan_net::ServerLink link = quorvan_net::parseServerLink(address);
    if (!link.valid()) {
        errorText = "Paste a server's link or type its address";
        return;
    }
    link.token = token;
    if (probeThread.joinable()) probeThread.join();
    probing = true;
    errorText.clear();
    certFingerprint.clear();
    probeThread = std::thread([this, link, pinCopy = pin, key = quorvan_net::linkText(link)] {
        ProbeResult result = runProbe(link, pinCopy, key);
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            probeResult = std::move(result);
        }
        probing = false;
        probeReady = true;
    });
}

void QuorvanNetSourceModule::collectProbe() {
    std::lock_guard<std::mutex> lock(probeMutex);
    if (probeResult.key != serverKey) return;  // the user has moved on to another server
    if (!probeResult.ok) {
        connected = false;
        errorText = probeResult.error;
        certFingerprint = probeResult.fingerprint;
        return;
    }
    serverInfo = probeResult.info;
    connected = true;
    if (chosenReceiver() == nullptr && !serverInfo.receivers.empty()) serial = serverInfo.receivers.front().serial;
    if (narrowRate > 0 && !serverInfo.channels) narrowRate = 0;
    rebuildReceiverList();
    rebuildRateList();
    if (selected && !running) reportRate(effectiveRate());
    saveServerPrefs();
}

void QuorvanNetSourceModule::scan() {
    if (scanThread.joinable()) scanThread.join();
    scanning = true;
    scanThread = std::thread([this] {
        std::vector<std::string> found = runDiscovery();
        {
            std::lock_guard<std::mutex> lock(scanMutex);
            scanResults = std::move(found);
        }
        scanned = true;
        scanning = false;
        serverListDirty = true;
    });
}

void QuorvanNetSourceModule::rebuildServerList() {
    std::lock_guard<std::mutex> lock(scanMutex);
    std::set<std::string> saved;
    config.acquire();
    if (config.conf.is_object()) {
        const auto servers = config.conf.find("servers");
        if (servers != config.conf.end() && servers->is_object()) {
            for (auto it = servers->begin(); it != servers->end(); ++it) saved.insert(it.key());
        }
    }
    config.release(false);
    quorvan_ui::ServerListView view = quorvan_ui::buildServerList(saved, scanResults, serverKey);
    serverList = std::move(view.list);
    serverItems = std::move(view.items);
    serverIndex = view.index;
}

}  // namespace quorvan_module
