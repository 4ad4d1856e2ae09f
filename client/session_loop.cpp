// The main loop's work after each receive: requests from the menu, fresh starts, throughput.

#include <algorithm>
#include <cmath>

#include "net/net_error.h"
#include "protocol/control_messages.h"
#include "protocol/device_params.h"
#include "client/session.h"

namespace quorvan_net {

namespace {

// A tune at most every 50 ms and a throughput figure every second: one nanosecond short,
// because the tests are "more than", so a pass exactly 50 ms (1 s) later is due.
constexpr auto kTuneGap = std::chrono::nanoseconds(49999999);
constexpr auto kThroughputPeriod = std::chrono::nanoseconds(999999999);

void sendUpdate(Session& s, uint32_t reason) {
    sendCall(s, "Update", updateArgs(s.records, s.tuner, reason));
    s.pendingReason = 0;
}

// The frequency update; a gain change of the same pass rides along.
void retuneReceiver(Session& s, double frequency) {
    s.deviceRf = frequency;
    writeDouble(s.records.tuner(s.tuner).data(), record_field::kRfFrequency, frequency);
    sendUpdate(s, s.pendingReason | kReasonFrequency);
    if (!s.narrow()) s.host.statusBoard().update([&](ClientStatus& st) { st.centreFrequency = frequency; });
}

void serveStreamingRequests(Session& s, const PendingRequests& r) {
    if (r.gains && s.mayConfigure()) s.pendingReason = applyGains(s.records, s.tuner, r.gainValues);
    if (r.tune) tuneStep(s, r.frequency);
    if (s.pendingReason != 0) sendUpdate(s, s.pendingReason);
}

void answerFreshRequest(Session& s) {
    if (!s.host.takeFreshRequest() || !s.running) return;
    if (s.narrow()) {
        sendChannelRequest(s, s.channelRf, true);
    } else {
        s.socket->sendText(freshMessage());
    }
}

void sampleThroughput(Session& s) {
    const auto now = SessionClock::now();
    const auto elapsed = now - s.throughputStart;
    if (elapsed <= kThroughputPeriod) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double kilobytesPerSecond = static_cast<double>(s.bytesReceived) / 1000.0 / seconds;
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.throughput = kilobytesPerSecond;
        st.receivedBytes += s.bytesReceived;
    });
    s.bytesReceived = 0;
    s.throughputStart = now;
}

// What the user asks for is kept for a connection after a loss, whether applied now or not.
void keepWanted(Session& s, const PendingRequests& r) {
    if (r.tune) s.wanted.frequency = r.frequency;
    if (r.gains) s.wanted.gains = r.gainValues;
    if (r.margin) s.wanted.margin = r.marginValue;
}

void showSilence(Session& s, int seconds) {
    if (seconds == s.silenceShown) return;
    s.silenceShown = seconds;
    s.host.statusBoard().setState(ClientState::kStreaming, seconds > 0 ? session_text::silenceWarning(seconds) : "");
}

}  // namespace

void watchSilence(Session& s) {
    const auto now = SessionClock::now();
    // A receiver that is not running sends nothing, and that is no silence.
    if (!s.running || s.waitingForStart || !s.receiverRunning) {
        s.watchdog.restart(now);
        if (s.running && !s.waitingForStart) showSilence(s, 0);
        return;
    }
    const SilenceVerdict verdict = s.watchdog.check(now);
    if (verdict.kind == SilenceVerdict::Kind::kLost)
        throw NetError(session_text::silenceLoss(verdict.seconds), NetErrorKind::kTimedOut);
    showSilence(s, verdict.kind == SilenceVerdict::Kind::kWarn ? std::max(1, verdict.seconds) : 0);
}

void applyDeviceRateFallback(Session& s) {
    if (s.deviceRate <= 0 && s.records.devValid)
        s.deviceRate = readDouble(s.records.dev.data(), record_field::kDeviceSampleRate);
}

double listenerHalfBand(Session& s) {
    applyDeviceRateFallback(s);
    return 0.45 * s.deviceRate - 0.5 * s.narrowRate;
}

double clampToReceivedBand(Session& s, double frequency) {
    const double h = listenerHalfBand(s);
    if (h <= 0) return s.deviceRf;
    return std::min(std::max(frequency, s.deviceRf - h), s.deviceRf + h);
}

void sendChannelRequest(Session& s, double centre, bool fresh) {
    s.socket->sendText(channelRequestMessage(centre, s.narrowRate, fresh));
    s.lastChannelRf = centre;
}

void serveRequests(Session& s) {
    const bool tuneDue = SessionClock::now() - s.lastTuneTime > kTuneGap;
    const PendingRequests r = s.host.takeRequests(tuneDue);
    keepWanted(s, r);
    if (r.margin) s.socket->sendText(minMarginMessage(r.marginValue));
    if (r.takeControl) {
        s.takeCallId = s.nextCallId;
        sendCall(s, "TakeControl", "");
    }
    // Tuning and gains mean nothing until the receiver runs; they are dropped before that.
    if (s.running) serveStreamingRequests(s, r);
    answerFreshRequest(s);
    sampleThroughput(s);
}

void tuneStep(Session& s, double f) {
    s.lastTuneTime = SessionClock::now();
    std::string message;
    double target = f;
    if (s.mayConfigure()) {
        if (!rangesCover(s.ranges, f)) {
            target = clampToRanges(s.ranges, f);
            message = session_text::kOutOfRange + rangesText(s.ranges);
        }
    } else if (s.narrow()) {
        const double h = listenerHalfBand(s);
        const bool outside = h > 0 ? (f < s.deviceRf - h || f > s.deviceRf + h) : f != s.deviceRf;
        if (outside) message = session_text::kOutsideBand;
    }
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.tuneMessage = message;
        st.requestedFrequency = f;
    });

    if (!s.narrow()) {
        // A listener sends nothing: the host tunes within the received band.
        if (s.mayConfigure()) retuneReceiver(s, target);
        return;
    }
    if (s.mayConfigure()) {
        applyDeviceRateFallback(s);
        if (s.deviceRate <= 0 || 0.5 * s.narrowRate + std::fabs(target - s.deviceRf) > 0.4 * s.deviceRate)
            retuneReceiver(s, target);
        s.channelRf = target;
    } else {
        s.channelRf = clampToReceivedBand(s, target);
    }
    if (s.channelRf != s.lastChannelRf) sendChannelRequest(s, s.channelRf, false);
}

}  // namespace quorvan_net
