/*
 * Runs one connection from description to release. runConnection takes the description and channel
 * from a probe's handover or through a SessionTransport. It then selects the receiver, reads its
 * parameters, tunes, starts it with Init, and finally polls, watches silence and serves requests
 * until stop is asked. Calls go out with rising ids through sendCall, and awaitReply polls the
 * channel until its reply is marked, stop is seen or the timeout passes. The step is set before
 * each phase, so a failure's ConnectionStep lets worthRetrying judge whether a protocol error is
 * worth another try.
 */
#include "client/session.h"

#include <optional>

#include "client/error_text.h"
#include "net/net_error.h"
#include "protocol/control_messages.h"
#include "protocol/device_params.h"

namespace quorvan_net {

namespace {

// Timeouts are in milliseconds and are checked between polls, so a 5000 ms call gives up after
// about 100 polls of kCallPollMs.
constexpr int kDescriptionTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSelectTimeoutMs = 15000;
constexpr int kInitTimeoutMs = 15000;
constexpr int kShortCallTimeoutMs = 5000;
constexpr int kCallPollMs = 50;
constexpr int kListenerPollMs = 100;
constexpr int kMainLoopPollMs = 20;
// A receiver that is not running is asked again this long after each refusal, with the channel
// polled in kListenerPollMs slices meanwhile.
constexpr auto kListenerRetry = std::chrono::seconds(3);

// Owns the WebSocket and forwards each MessageChannel call to the ws functions, so a session works
// only through the MessageChannel interface.
class WebSocketChannel : public MessageChannel {
public:
    explicit WebSocketChannel(std::unique_ptr<WebSocket> socket) : socket_(std::move(socket)) {}
    void sendText(const std::string& text) override { wsSendText(*socket_, text); }
    bool receive(WsMessage& message, int timeoutMs) override { return wsReceive(*socket_, message, timeoutMs); }
    void close() override { wsClose(*socket_); }

private:
    std::unique_ptr<WebSocket> socket_;
};

// Fetches the description over HTTP and wraps each new WebSocket in a WebSocketChannel, so the
// session sees only the SessionTransport interface.
class NetworkTransport : public SessionTransport {
public:
    ServerDescription fetchDescription(const ServerLink& link, const std::string& pin, int timeoutMs,
                                       StopFlag stop) override {
        return quorvan_net::fetchDescription(link, pin, timeoutMs, stop);
    }
    std::unique_ptr<MessageChannel> connect(const Url& endpoint, const std::string& pin, int timeoutMs,
                                            StopFlag stop) override {
        return std::make_unique<WebSocketChannel>(wsConnect(endpoint, "", pin, timeoutMs, stop));
    }
};

std::string listenMessageFor(const Session& s) {
    return s.link.token.empty() ? session_text::kListenNoToken : session_text::kListenStaleToken;
}

// Shows a listener's wait for a receiver that is not running. The wait counts as established, so
// the reconnect attempt is reset though nothing streams yet.
void enterListenerWait(Session& s) {
    showConnectStep(s, "");
    s.host.statusBoard().setState(ClientState::kNotRunning, session_text::kNotRunning);
    const std::string listen = listenMessageFor(s);
    s.host.statusBoard().update([&](ClientStatus& status) { status.listenMessage = listen; });
    markEstablished(s);
}

// The selection, with the parameters asked for right behind it when `paramsAhead`.
std::optional<JsonValue> firstSelection(Session& s, const std::string& args, bool paramsAhead) {
    // The id is read before sendCall raises nextCallId, and the params call takes the next one.
    // For example, SelectDevice gets 7 and GetDeviceParams gets 8, and awaitReply on 8 later takes
    // any reply that came early.
    const uint32_t id = s.nextCallId;
    sendCall(s, "SelectDevice", args);
    if (paramsAhead) {
        s.earlyCallId = s.nextCallId;
        s.earlyReplied = false;
        sendCall(s, "GetDeviceParams", "");
    }
    return awaitReply(s, id, "SelectDevice", kSelectTimeoutMs);
}

// Selects the receiver, waiting as a listener while it is not running. false: stopped.
bool selectReceiver(Session& s, bool paramsAhead) {
    const std::string args = selectDeviceArgs(s.serial, s.hwVer, s.tuner);
    std::optional<JsonValue> reply = firstSelection(s, args, paramsAhead);
    // Only a refusal that says not running starts a listener's wait. Any other refusal reaches the
    // err check below, where a missing err counts as 1.
    while (reply && !replyErrIsStrictlyZero(*reply) && replySaysNotRunning(*reply)) {
        s.earlyCallId = 0;  // refused as the selection was: asked again in turn
        enterListenerWait(s);
        const auto retryAt = SessionClock::now() + kListenerRetry;
        while (!s.host.stopRequested() && SessionClock::now() < retryAt) pollOnce(s, kListenerPollMs);
        if (s.host.stopRequested()) return false;
        reply = callAndWait(s, "SelectDevice", args, kSelectTimeoutMs);
    }
    // No reply means the stop flag was seen while waiting.
    if (!reply) return false;
    if (intMember(*reply, "err", 1) != 0) throw NetError(refusalText("SelectDevice", *reply), NetErrorKind::kProtocol);
    return true;
}

// false: stopped.
bool readDeviceParams(Session& s) {
    // When params were asked right behind the selection, that call's id is awaited instead of
    // sending a second GetDeviceParams.
    const std::optional<JsonValue> reply = s.earlyCallId != 0
                                               ? awaitReply(s, s.earlyCallId, "GetDeviceParams", kShortCallTimeoutMs)
                                               : callAndWait(s, "GetDeviceParams", "", kShortCallTimeoutMs);
    if (!reply) return false;
    if (intMember(*reply, "err", 1) != 0) throw NetError(refusalText("GetDeviceParams", *reply), NetErrorKind::kProtocol);
    return true;
}

// A start outside the receiver's ranges is clamped and told as a later tune would be.
void tuneFirst(Session& s) {
    // Without mayConfigure the device frequency is left alone. Only a narrow channel is placed,
    // clamped to the band being received.
    if (!s.mayConfigure()) {
        s.channelRf = s.narrow() ? clampToReceivedBand(s, s.frequency) : 0;
    } else {
        s.deviceRf = clampToRanges(s.ranges, s.frequency);
        s.channelRf = s.narrow() ? s.deviceRf : 0;
        // An empty message clears an earlier out-of-range note.
        const std::string message =
            rangesCover(s.ranges, s.frequency) ? std::string() : session_text::kOutOfRange + rangesText(s.ranges);
        s.host.statusBoard().update([&](ClientStatus& st) {
            st.tuneMessage = message;
            st.requestedFrequency = s.frequency;
        });
    }
    // The channel request goes out after the frequency is settled, so it carries the clamped
    // value.
    if (s.narrow()) sendChannelRequest(s, s.channelRf, false);
}

// On the way out: the receiver is released; replies are not awaited (the stop flag is set).
void shutDown(Session& s) {
    // Uninit goes before ReleaseDevice. A send that fails is ignored, so the socket is still
    // closed.
    for (const char* fn : {"Uninit", "ReleaseDevice"}) {
        try {
            sendCall(s, fn, "");
        } catch (const NetError&) {
        }
    }
    s.socket->close();
}

// 2. The description, unless a probe handed it over.
void learnDescription(Session& s, SessionTransport& transport) {
    s.step = ConnectionStep::kDescription;
    // A handover's description is copied, and the fetch and its connect step are skipped.
    if (s.handover) {
        s.description = s.handover->description;
    } else {
        showConnectStep(s, session_text::kStepDescription);
        s.description = transport.fetchDescription(s.link, s.pin, kDescriptionTimeoutMs, s.host.stopFlag());
    }
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.bestMargin = s.description.maxMargin;
        st.narrow = s.narrow();
    });
}

// 3. The WebSocket. 4. Greeting and quality; a handed-over channel is greeted already.
// true: the channel was handed over.
bool openChannel(Session& s, SessionTransport& transport) {
    s.step = ConnectionStep::kWebSocket;
    // Only a handover that still holds a channel counts. One with a description alone connects
    // afresh.
    const bool handed = s.handover && s.handover->channel;
    if (handed) {
        s.socket = std::move(s.handover->channel);
        s.channelsOffered = s.handover->channelsOffered;
    } else {
        const bool tls = s.description.endpoint.secure;
        showConnectStep(s, tls ? session_text::kStepWebSocketTls : session_text::kStepWebSocket);
        s.socket = transport.connect(s.description.endpoint, s.pin, kConnectTimeoutMs, s.host.stopFlag());
        // Hello is sent only on a fresh channel, because the probe greeted the handed one already.
        s.socket->sendText(helloMessage(s.link.token));
    }
    s.handover.reset();
    // The minimum margin goes to every channel, handed over or new.
    s.socket->sendText(minMarginMessage(s.margin));
    return handed;
}

}  // namespace

std::shared_ptr<SessionTransport> networkTransport() { return std::make_shared<NetworkTransport>(); }

std::unique_ptr<MessageChannel> webSocketChannel(std::unique_ptr<WebSocket> socket) {
    return std::make_unique<WebSocketChannel>(std::move(socket));
}

// Moves the probe's socket out, leaving probe.socket null. A probe without a socket yields a
// description-only handover, and openChannel then connects afresh.
std::unique_ptr<ProbeHandover> handoverFrom(OpenProbe& probe) {
    auto handover = std::make_unique<ProbeHandover>();
    handover->description = probe.description;
    handover->channelsOffered = probe.info.channels;
    if (probe.socket) handover->channel = webSocketChannel(std::move(probe.socket));
    return handover;
}

// Copies the request's fields into members the connection works with, while wanted keeps the
// request itself. The ranges start from the defaults for hwVer.
Session::Session(SessionHost& owner, const ServerLink& serverLink, const std::string& pinned,
                 const StreamRequest& request)
    : host(owner),
      wanted(request),
      link(serverLink),
      pin(pinned),
      serial(request.serial),
      hwVer(request.hwVer),
      tuner(request.tuner),
      rate(request.rate),
      narrowRate(request.narrowRate),
      frequency(request.frequency),
      gains(request.gains),
      margin(request.margin),
      ranges(defaultRanges(request.hwVer)),
      watchdog(request.stallTimeoutSeconds) {}

void runConnection(Session& s, SessionTransport& transport) {
    // 1. Connecting.
    s.host.statusBoard().setState(ClientState::kConnecting, "");
    learnDescription(s, transport);
    // This is true only for a handed-over channel, which then asks GetDeviceParams right behind
    // SelectDevice.
    const bool paramsAhead = openChannel(s, transport);
    // 5.-7. The receiver, after a listener's wait for it to run.
    s.step = ConnectionStep::kSelect;
    showConnectStep(s, session_text::kStepSelect);
    // A false return here and below means stop was asked, and the connection ends at once.
    if (!selectReceiver(s, paramsAhead)) return;
    // 8. Its parameters.
    showConnectStep(s, session_text::kStepParams);
    if (!readDeviceParams(s)) return;
    // 9. A narrow rate needs a server that cuts channels.
    s.step = ConnectionStep::kStart;
    // The check comes after selection and params, so the step is kStart and worthRetrying does not
    // retry this protocol error.
    if (s.narrow() && !s.channelsOffered) throw NetError(session_text::kNoNarrowRates, NetErrorKind::kProtocol);
    // 10. First tuning. 11. Start.
    showConnectStep(s, session_text::kStepStart);
    tuneFirst(s);
    // True also when the server leaves the receiver waiting, so the main loop runs in either case.
    if (!startReceiver(s)) return;
    showConnectStep(s, "");
    // 12. Stream, watch for silence and serve requests until stopped.
    s.step = ConnectionStep::kStreaming;
    // Each round polls at most 20 ms, then checks silence and serves pending requests.
    while (!s.host.stopRequested()) {
        pollOnce(s, kMainLoopPollMs);
        watchSilence(s);
        serveRequests(s);
    }
    // 13. Release the receiver.
    shutDown(s);
}

bool startReceiver(Session& s) {
    s.waitingForStart = false;
    // With mayConfigure the records get tuner, rate, device frequency and gains before Init.
    // Otherwise Init carries the records as they stand.
    if (s.mayConfigure()) fillForStart(s.records, s.tuner, s.rate, s.deviceRf, s.gains);
    const std::optional<JsonValue> reply = callAndWait(s, "Init", parameterArgs(s.records, s.tuner), kInitTimeoutMs);
    if (!reply) return false;
    // Only an err of exactly zero counts as started.
    if (replyErrIsStrictlyZero(*reply)) {
        s.running = true;
        s.receiverRunning = true;  // whatever an earlier "control" said, it runs now
        // The first packet may take a moment: the silence counts from here.
        s.watchdog.restart(SessionClock::now());
        s.silenceShown = 0;
        s.host.statusBoard().setState(ClientState::kStreaming, "");
        markEstablished(s);
        return true;
    }
    // A session that may configure fails on a refusal. One that may not waits as a listener with
    // waitingForStart set, and still returns true.
    if (s.mayConfigure()) throw NetError(refusalText("Init", *reply), NetErrorKind::kProtocol);
    s.waitingForStart = true;
    s.host.statusBoard().setState(ClientState::kNotRunning, session_text::kNotRunning);
    markEstablished(s);
    return true;
}

void showConnectStep(Session& s, const char* step) {
    s.host.statusBoard().update([step](ClientStatus& st) { st.connectStep = step; });
}

// Acts once per Session. The first establishment counts a reconnection when an attempt was
// pending, and the attempt number goes back to 0.
void markEstablished(Session& s) {
    if (s.established) return;
    s.established = true;
    s.host.statusBoard().update([](ClientStatus& st) {
        if (st.reconnectAttempt > 0) ++st.reconnections;
        st.reconnectAttempt = 0;
    });
}

void sendCall(Session& s, const std::string& fn, const std::string& args) {
    // The id is consumed before the send, even when the send throws.
    s.socket->sendText(callMessage(s.nextCallId++, fn, args));
}

std::optional<JsonValue> callAndWait(Session& s, const std::string& fn, const std::string& args, int timeoutMs) {
    const uint32_t id = s.nextCallId;
    sendCall(s, fn, args);
    return awaitReply(s, id, fn, timeoutMs);
}

std::optional<JsonValue> awaitReply(Session& s, uint32_t id, const std::string& fn, int timeoutMs) {
    // The replied flag is cleared and pendingCallId set before any poll, so a reply state left by
    // an earlier call is not returned.
    s.replied = false;
    s.pendingCallId = id;
    // An id equal to earlyCallId was asked ahead. Its early state moves into replied and reply,
    // and the early slot is cleared.
    if (s.earlyCallId == id) {
        // A reply that came already is taken; one still to come finds the pending id.
        s.replied = s.earlyReplied;
        if (s.earlyReplied) s.reply = s.earlyReply;
        s.earlyCallId = 0;
        s.earlyReplied = false;
    }
    const auto start = SessionClock::now();
    for (;;) {
        if (s.replied) {
            s.pendingCallId = 0;
            return s.reply;
        }
        // Stop is checked before the timeout, so a stopped session returns nullopt rather than a
        // timeout error.
        if (s.host.stopRequested()) return std::nullopt;
        if (SessionClock::now() - start > std::chrono::milliseconds(timeoutMs))
            throw NetError(fn + ": no reply from the server", NetErrorKind::kTimedOut);
        pollOnce(s, kCallPollMs);
    }
}

void pollOnce(Session& s, int timeoutMs) {
    WsMessage message;
    // Receive into a used buffer: its capacity spares a heap allocation per packet.
    message.data = s.rxSpare.capacity() > 0 ? std::move(s.rxSpare) : s.host.spareBuffer();
    // An idle poll returns the buffer to rxSpare and flushes the host's stream queue.
    if (!s.socket->receive(message, timeoutMs)) {
        s.rxSpare = std::move(message.data);
        s.host.flushStreamQueue();
        return;
    }
    s.bytesReceived += message.data.size();
    // Only binary data while running feeds the watchdog, so text and data before Init leave the
    // silence count alone.
    if (message.binary && s.running) s.watchdog.onData(SessionClock::now());
    if (message.binary) {
        routeBinary(s, message);
    } else {
        handleText(s, std::string(message.data.begin(), message.data.end()));
    }
    // A packet took the buffer along; anything else leaves it for the next receive.
    if (message.data.capacity() > 0) s.rxSpare = std::move(message.data);
}

}  // namespace quorvan_net
