/*
 * Runs one server probe on a background thread and turns every result, success or failure, into a
 * ProbeOutcome keyed by the link's text. start() first stops any probe still running, so one
 * thread exists at a time. The thread stores its outcome under the mutex and only then sets
 * ready_, which take() clears before copying. stop() clears the stop flag after the join, so the
 * next probe starts unstopped.
 */
#include "module/probe_worker.h"

#include <exception>
#include <utility>

#include "client/error_text.h"
#include "client/server_probe.h"
#include "net/clean_text.h"
#include "net/net_error.h"

namespace quorvan_module {

namespace {

// Milliseconds allowed for a whole probe.
constexpr int kProbeTimeoutMs = 8000;

quorvan_ui::ProbeOutcome runProbe(const quorvan_net::ServerLink& link, const std::string& pin,
                                  quorvan_net::StopFlag stop) {
    quorvan_ui::ProbeOutcome outcome;
    outcome.key = quorvan_net::linkText(link);
    try {
        outcome.info = quorvan_net::probeServer(link, pin, kProbeTimeoutMs, stop);
        outcome.ok = true;
    } catch (const quorvan_net::CertError& e) {
        outcome.error = quorvan_net::userErrorText(e, quorvan_net::ErrorSetting::kProbe);
        // The certificate's fingerprint travels with the error so the menu can offer it to
        // trustCertificate.
        outcome.fingerprint = e.fingerprint;
    } catch (const quorvan_net::NetError& e) {
        outcome.error = quorvan_net::userErrorText(e, quorvan_net::ErrorSetting::kProbe);
    } catch (const std::exception& e) {
        // Nothing may leave the thread; anything else is still a failed probe.
        outcome.error = quorvan_net::cleanText(e.what());
    }
    return outcome;
}

}  // namespace

ProbeWorker::~ProbeWorker() { stop(); }

void ProbeWorker::stop() {
    // The flag is set before the join so the probe's waits end instead of running to their
    // timeout.
    stopFlag_.store(1);
    if (thread_.joinable()) thread_.join();
    stopFlag_.store(0);
}

void ProbeWorker::start(const quorvan_net::ServerLink& link, const std::string& pin) {
    stop();
    probing_ = true;
    thread_ = std::thread([this, link, pin] {
        quorvan_ui::ProbeOutcome outcome = runProbe(link, pin, &stopFlag_);
        // A probe ended by stop() leaves outcome_ and ready_ as they were.
        if (stopFlag_.load() != 0) {
            probing_ = false;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_ = std::move(outcome);
        }
        probing_ = false;
        // ready_ is set only after the outcome is written and the lock released, so take() never
        // finds the flag before the data.
        ready_ = true;
    });
}

std::optional<quorvan_ui::ProbeOutcome> ProbeWorker::take() {
    // exchange(false) hands each outcome out once; a second call returns nullopt until the next
    // probe finishes.
    if (!ready_.exchange(false)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_;
}

}  // namespace quorvan_module
