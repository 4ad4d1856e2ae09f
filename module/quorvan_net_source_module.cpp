#include "module/quorvan_net_source_module.h"

#include <algorithm>

#include <core.h>
#include <signal_path/signal_path.h>
#include <utils/flog.h>

#include "module/module_config.h"
#include "net/url.h"

namespace quorvan_module {

QuorvanNetSourceModule::QuorvanNetSourceModule(std::string instanceName)
    : name(std::move(instanceName)),
      client([this](const float* samples, int frames) { onSamples(samples, static_cast<size_t>(frames)); }) {
    config.acquire();
    std::string saved;
    if (config.conf.contains("server") && config.conf["server"].is_string()) saved = config.conf["server"];
    if (config.conf.contains("dcRemove") && config.conf["dcRemove"].is_boolean()) dcRemove = config.conf["dcRemove"].get<bool>();
    config.release(false);
    setAddress(saved);
    loadServerPrefs();

    // A link with a token: keep the token with the server, show the address without it.
    const quorvan_net::ServerLink link = quorvan_net::parseServerLink(address);
    if (link.valid() && !link.token.empty()) {
        token = link.token;
        setAddress(quorvan_net::linkText(link));
        saveServerPrefs();
    }
    rebuildServerList();

    handler.stream = &stream;
    handler.menuHandler = &QuorvanNetSourceModule::menuHandler;
    handler.selectHandler = &QuorvanNetSourceModule::menuSelected;
    handler.deselectHandler = &QuorvanNetSourceModule::menuDeselected;
    handler.startHandler = &QuorvanNetSourceModule::start;
    handler.stopHandler = &QuorvanNetSourceModule::stop;
    handler.tuneHandler = &QuorvanNetSourceModule::tune;
    sdrpp_compat::setContext(handler, this);
    sdrpp_compat::registerSource(kSourceName, &handler);
}

QuorvanNetSourceModule::~QuorvanNetSourceModule() {
    stopStream();
    sigpath::sourceManager.unregisterSource(kSourceName);
    if (scanThread.joinable()) scanThread.join();
    if (probeThread.joinable()) probeThread.join();
}

void QuorvanNetSourceModule::setAddress(const std::string& text) {
    const size_t n = std::min(text.size(), kAddressSize - 1);
    text.copy(address, n);
    address[n] = '\0';
    address[kAddressSize - 1] = '\0';
}

void QuorvanNetSourceModule::reportRate(double samplesPerSecond) {
    core::setInputSampleRate(samplesPerSecond);
}

}  // namespace quorvan_module
