/*
 * Host callbacks for the network source: each static handler turns the host's context pointer back
 * into the module and forwards to a member, while drawMenu, startStream and stopStream keep the
 * running, selected, frequency and currentRate fields in step with the client. Starting builds a
 * stream request from the stored preferences and the receiver chosen in the menu. While running,
 * each menu draw reads the client's status so that the reported rate and the host's tuning follow
 * the stream. Stopping releases the stream's writer before stopping the client, then reports the
 * preferred rate again if the source is selected.
 */
#include <cmath>

#include <gui/tuner.h>
#include <utils/flog.h>

#include "module/quorvan_net_source_module.h"
#include "protocol/narrow_band.h"

namespace quorvan_module {

namespace {

// ctx is the pointer the host hands back with every callback; the cast is unchecked, so it must be
// the module registered through setContext.
QuorvanNetSourceModule* self(void* ctx) { return static_cast<QuorvanNetSourceModule*>(ctx); }

}  // namespace

void QuorvanNetSourceModule::menuHandler(void* ctx) { self(ctx)->drawMenu(); }

void QuorvanNetSourceModule::menuSelected(void* ctx) {
    QuorvanNetSourceModule* m = self(ctx);
    m->selected = true;
    // A running stream with a known delivered rate reports that rate; otherwise the host hears the
    // rate the preferences would request.
    m->reportRate(m->running && m->currentRate > 0 ? m->currentRate : m->prefs_.effectiveRate());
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
    // Only a running stream is retuned; a stopped one takes frequency into the request at the next
    // start.
    if (m->running) m->client.setFrequency(freq);
}

void QuorvanNetSourceModule::drawMenu() {
    menu_.beforeWidgets();
    if (running) followRunningStream(client.status());
    menu_.drawWidgets();
}

// While streaming: the host hears the delivered rate, and its tuning follows the receiver
// when another user decides it or the server refused the frequency asked for.
void QuorvanNetSourceModule::followRunningStream(const Status& status) {
    if (status.state != quorvan_net::ClientState::kStreaming) return;
    if (selected && status.outputRate > 0 && status.outputRate != currentRate) {
        currentRate = status.outputRate;
        reportRate(currentRate);
    }
    const bool listening = status.controlKnown && !status.inControl;
    // A refusal counts only while the host still asks for the very frequency the server's tune
    // message answered; once the user tunes elsewhere it no longer applies.
    const bool refused = !status.tuneMessage.empty() && frequency == status.requestedFrequency;
    if (!listening && !refused) return;
    const double f = status.centreFrequency;
    // A centre of 0 or below is ignored, and so is any difference of 1 Hz or less, so small
    // differences in the server's answer do not retune the host.
    if (f > 0 && std::fabs(f - frequency) > 1.0) {
        frequency = f;
        tuner::iqTuning(f);
    }
}

void QuorvanNetSourceModule::startStream() {
    if (running) return;
    quorvan_net::ServerLink link = menu_.typedLink();
    if (!link.valid()) {
        menu_.showError("Paste a server's link or type its address");
        return;
    }
    link.token = prefs_.token;  // the stored token wins over anything typed
    if (prefs_.serial.empty()) {
        menu_.showError("Connect and choose a receiver first");
        return;
    }

    const quorvan_net::Receiver* receiver = menu_.chosenReceiver();
    quorvan_net::StreamRequest request;
    request.serial = prefs_.serial;
    request.hwVer = receiver != nullptr ? receiver->hwVer : 0;
    request.tuner = prefs_.tuner;
    // In narrow mode the band rate comes from the chosen receiver (possibly null) and narrowRate
    // is sent alongside; otherwise the preferred rate is requested.
    request.rate = prefs_.narrowRate > 0 ? quorvan_net::bandRateForNarrow(receiver) : prefs_.rate;
    request.narrowRate = prefs_.narrowRate;
    request.frequency = frequency;
    request.gains = prefs_.gains;
    request.margin = prefs_.margin;
    request.reconnect = prefs_.reconnect;

    // Clears the write stop left by the previous stopStream before the client begins writing.
    stream.clearWriteStop();
    dc.reset();
    client.start(link, prefs_.pin, request);
    running = true;
    currentRate = prefs_.effectiveRate();
    flog::info("Quorvan Net: start");
}

void QuorvanNetSourceModule::stopStream() {
    if (!running) return;
    stream.stopWriter();  // releases a sink waiting in the swap, so the client can join it
    client.stop();
    // Cleared again only after the client has stopped, so the stream accepts writes at the next
    // start.
    stream.clearWriteStop();
    running = false;
    if (selected) reportRate(prefs_.effectiveRate());
    flog::info("Quorvan Net: stop");
}

}  // namespace quorvan_module
