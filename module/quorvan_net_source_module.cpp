/*
 * Binds the module to the host. The constructor restores the DC removal choice and the last
 * server, fills the source handler with the static callbacks and this module as their context,
 * then registers the source. The destructor stops the stream before unregistering, and rates reach
 * the host through core::setInputSampleRate.
 */
#include "module/quorvan_net_source_module.h"

#include <core.h>
#include <signal_path/signal_path.h>

#include "module/module_settings.h"

namespace quorvan_module {

QuorvanNetSourceModule::QuorvanNetSourceModule(std::string instanceName)
    : name(std::move(instanceName)),
      client([this](const float* samples, int frames) { onSamples(samples, static_cast<size_t>(frames)); }) {
    // The saved choice wins; the member's own initial value is only the fallback.
    dcRemove = savedDcRemoval(dcRemove);
    menu_.open(lastServer());

    handler.stream = &stream;
    handler.menuHandler = &QuorvanNetSourceModule::menuHandler;
    handler.selectHandler = &QuorvanNetSourceModule::menuSelected;
    handler.deselectHandler = &QuorvanNetSourceModule::menuDeselected;
    handler.startHandler = &QuorvanNetSourceModule::start;
    handler.stopHandler = &QuorvanNetSourceModule::stop;
    handler.tuneHandler = &QuorvanNetSourceModule::tune;
    // The context is in place before the handler is registered with the host.
    sdrpp_compat::setContext(handler, this);
    sdrpp_compat::registerSource(kSourceName, &handler);
}

QuorvanNetSourceModule::~QuorvanNetSourceModule() {
    stopStream();
    sigpath::sourceManager.unregisterSource(kSourceName);
}

void QuorvanNetSourceModule::reportRate(double samplesPerSecond) {
    core::setInputSampleRate(samplesPerSecond);
}

// A new choice is announced to the host at once while it is the selected source.
void QuorvanNetSourceModule::reportChosenRate() {
    // While streaming, the rate already given to the host is left alone.
    if (selected && !running) reportRate(prefs_.effectiveRate());
}

}  // namespace quorvan_module
