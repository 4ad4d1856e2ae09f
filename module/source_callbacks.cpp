#include <utils/flog.h>

#include "module/quorvan_net_source_module.h"
#include "net/url.h"
#include "protocol/narrow_band.h"

namespace quorvan_module {

namespace {

QuorvanNetSourceModule* self(void* ctx) { return static_cast<QuorvanNetSourceModule*>(ctx); }

}  // namespace

void QuorvanNetSourceModule::menuHandler(void* ctx) { self(ctx)->drawMenu(); }

void QuorvanNetSourceModule::menuSelected(void* ctx) {
    QuorvanNetSourceModule* m = self(ctx);
    m->selected = true;
    m->reportRate(m->running && m->currentRate > 0 ? m->currentRate : m->effectiveRate());
    flog::info("Quorvan Net: selected");
}

void QuorvanNetSourceModule::menuDeselected(void* ctx) {
    self(ctx)->selected = false;
    flog::info("Quorvan Net: deselected");
}

void QuorvanNetSourceModule::start(void* ctx) { self(ctx)->startStream(); }

void QuorvanNetSourceModule::stop(void* ctx) { self(ctx)->stopStream(); }

void QuorvanNetSourceModule::tune(double freq, void* ctx) {
    QuorvanNetSourceModule* m = self(ctx);
    m->frequency = freq;
    if (m->running) m->client.setFrequency(freq);
}

void QuorvanNetSourceModule::startStream() {
    if (running) return;
    quorvan_net::ServerLink link = quorvan_net::parseServerLink(address);
    if (!link.valid()) {
        errorText = "Paste a server's link or type its address";
        return;
    }
    link.token = token;  // the stored token wins over anything typed
    if (serial.empty()) {
        errorText = "Connect and choose a receiver first";
        return;
    }

    const quorvan_net::Receiver* receiver = chosenReceiver();
    quorvan_net::StreamRequest request;
    request.serial = serial;
    request.hwVer = receiver != nullptr ? receiver->hwVer : 0;
    request.tuner = tuner;
    request.rate = narrowRate > 0 ? quorvan_net::bandRateForNarrow(receiver) : rate;
    request.narrowRate = narrowRate;
    request.frequency = frequency;
    request.gains = quorvan_net::Gains{lna, grdb, agc ? 1 : 0};
    request.margin = margin;

    stream.clearWriteStop();
    dc.reset();
    client.start(link, pin, request);
    running = true;
    currentRate = effectiveRate();
    flog::info("Quorvan Net: start");
}

void QuorvanNetSourceModule::stopStream() {
    if (!running) return;
    stream.stopWriter();  // releases a sink waiting in the swap, so the client can join it
    client.stop();
    stream.clearWriteStop();
    running = false;
    if (selected) reportRate(effectiveRate());
    flog::info("Quorvan Net: stop");
}

}  // namespace quorvan_module
