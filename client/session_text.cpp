// What the session does with each message from the server.

#include <cstring>

#include "client/peer_json.h"
#include "net/clean_text.h"
#include "net/net_error.h"
#include "protocol/control_messages.h"
#include "protocol/device_params.h"
#include "protocol/stated_rate.h"
#include "client/session.h"

namespace quorvan_net {

namespace {

// Every item, packets and format changes alike, carries the centre last confirmed by a read-back
// or chan message, not the one merely asked for.
void pushItem(Session& s, StreamItem item) {
    item.centreHz = s.confirmedCentre;
    s.host.pushStreamItem(std::move(item));
}

// An invalid read-back changes nothing; in narrow mode only deviceRf follows the tuner, while the
// confirmed centre and the status frequency come from onChan.
void readBackIntoStatus(Session& s) {
    const TunerReadBack tuned = readBack(s.records, s.tuner);
    if (!tuned.valid) return;
    s.deviceRf = tuned.rfHz;
    const bool fullBand = !s.narrow();
    if (fullBand) s.confirmedCentre = tuned.rfHz;
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.gainsKnown = true;
        st.lnaState = tuned.gains.lnaState;
        st.gainReduction = tuned.gains.gainReduction;
        st.agc = tuned.gains.agc;
        if (fullBand) st.centreFrequency = tuned.rfHz;
    });
}

// Serves both "params" messages and every reply with err 0, so the records follow whatever the
// server sends back.
void onParams(Session& s, const JsonValue& m) {
    decodeRecordMembers(m, s.records);
    readBackIntoStatus(s);
}

// Answers arrive while the stream runs; the status carries them to whoever asked.
void noteTakeAnswer(Session& s, const JsonValue& m) {
    // Cleared first: onReply only matches a non-zero takeCallId, so a second reply with the same
    // id is not counted again.
    s.takeCallId = 0;
    // Anything but an err of exactly zero is a refusal, and its reason is taken from lastError.
    const bool granted = replyErrIsStrictlyZero(m);
    const std::string reason = granted ? std::string() : cleanText(stringMember(m, "lastError"));
    s.host.statusBoard().update([&](ClientStatus& st) {
        // The counter rises with each answer, so a new answer shows even when its outcome repeats
        // the last one.
        ++st.takeAnswers;
        st.takeGranted = granted;
        st.takeRefusal = reason;
    });
}

void onReply(Session& s, const JsonValue& m) {
    // A missing id reads as 0, which matches nothing below, because each awaited id is tested for
    // being non-zero first.
    const uint32_t id = static_cast<uint32_t>(intMember(m, "id", 0));
    if (s.takeCallId != 0 && id == s.takeCallId) noteTakeAnswer(s, m);
    // The ids are checked one by one, without else, so one reply can fill more than one waiter.
    if (s.earlyCallId != 0 && id == s.earlyCallId) {
        s.earlyReply = m;
        s.earlyReplied = true;
    }
    if (s.pendingCallId != 0 && id == s.pendingCallId) {
        s.reply = m;
        s.replied = true;
    }
    // A missing err reads as 1, so only replies that state err 0 are decoded as parameters.
    if (intMember(m, "err", 1) == 0) onParams(s, m);
}

// "hello" is routed here too, so either greeting decides whether channels are offered.
void onWelcome(Session& s, const JsonValue& m) { s.channelsOffered = featuresHoldChannels(m); }

void onControl(Session& s, const JsonValue& m) {
    const ControlMessage c = readControlMessage(m);
    s.controlSeen = true;
    s.inControl = c.you;
    s.receiverRunning = c.running;
    // In control or allowed to take it: no listen text; otherwise the text tells a link without a
    // token from one whose token was not accepted.
    const std::string listen = c.you || c.may ? std::string()
                               : s.link.token.empty() ? session_text::kListenNoToken
                                                      : session_text::kListenStaleToken;
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.controlKnown = true;
        st.inControl = c.you;
        st.mayTakeControl = c.may;
        st.controlled = c.controlled;
        st.running = c.running;
        st.users = c.users;
        st.listenMessage = listen;
    });
    // A session waiting for the start sends Init as soon as a control message reports the receiver
    // running.
    if (s.waitingForStart && c.running) startReceiver(s);
}

// Frames and seconds are counted at the rate the server states: one no receiver delivers ends
// the session before anything is counted at it.
void refuseImplausibleRate(double stated, double asked) {
    // An empty problem text accepts the rate; any other ends the connection as a protocol error.
    const std::string problem = statedRateProblem(stated, asked);
    if (!problem.empty()) throw NetError(problem, NetErrorKind::kProtocol);
}

void onStream(Session& s, const JsonValue& m) {
    // A missing tuner reads as 0, so only messages for tuner 0 or without one get through.
    if (intMember(m, "tuner", 0) != 0) return;
    const double stated = numberMember(m, "sample_rate");
    // Checked before deviceRate is overwritten, so a refused rate never reaches the status or the
    // queue.
    refuseImplausibleRate(stated, s.rate);
    s.deviceRate = stated;
    const bool fullBand = !s.narrow();
    // In narrow mode the format item comes from the chan message instead.
    if (fullBand) {
        StreamItem format;
        format.kind = StreamItem::Kind::kFullBandFormat;
        format.rate = s.deviceRate;
        pushItem(s, std::move(format));
    }
    s.host.statusBoard().update([&](ClientStatus& st) {
        if (fullBand) st.outputRate = s.deviceRate;
        st.deviceRate = s.deviceRate;
    });
}

void onChan(Session& s, const JsonValue& m) {
    const ChanMessage c = readChanMessage(m);
    if (c.tuner != 0 || c.id != 0 || !s.narrow()) return;
    // Example: rfHz 100e6 with a centre offset of 250e3 gives a confirmed centre of 100.25e6.
    const double centre = c.rfHz + c.centreOffsetHz;
    s.confirmedCentre = centre;
    // A message with "at" moves only the centre; formats and rates are taken from messages without
    // it.
    if (!c.hasAt) {
        refuseImplausibleRate(c.sampleRate, s.narrowRate);
        // The device rate is checked against the full rate asked for and kept only when positive.
        if (c.deviceRate > 0) refuseImplausibleRate(c.deviceRate, s.rate);
        StreamItem format;
        format.kind = StreamItem::Kind::kChannelFormat;
        format.rate = c.sampleRate;
        format.decimation = c.decimation;
        pushItem(s, std::move(format));
        if (c.deviceRate > 0) s.deviceRate = c.deviceRate;
    }
    s.host.statusBoard().update([&](ClientStatus& st) {
        if (!c.hasAt) {
            st.outputRate = c.sampleRate;
            st.deviceRate = s.deviceRate;
        }
        st.centreFrequency = centre;
    });
}

void onMinMargin(Session& s, const JsonValue& m) {
    const int current = truncatedNumberMember(m, "min_margin");
    const int best = truncatedNumberMember(m, "max_margin");
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.currentMargin = current;
        st.bestMargin = best;
    });
}

void onInfo(Session& s, const JsonValue& m) {
    // The ranges are copied into the session for tuneStep's clamp before the info is moved into
    // the status.
    DeviceInfo info = applyInfo(m, s.hwVer);
    s.ranges = info.ranges;
    s.host.statusBoard().update([&](ClientStatus& st) {
        st.gainSteps = std::move(info.gainSteps);
        st.gainLabel = std::move(info.gainLabel);
        st.ranges = std::move(info.ranges);
    });
}

void onEvent(Session&, const JsonValue& m) {
    const int event = intMember(m, "event", 0);
    // Either event ends the connection as a protocol error; any other event number is ignored.
    if (event == kEventUnplugged) throw NetError(session_text::kUnplugged, NetErrorKind::kProtocol);
    if (event == kEventFailed) throw NetError(session_text::kFailedOnServer, NetErrorKind::kProtocol);
}

struct TextHandler {
    const char* type;
    void (*handle)(Session&, const JsonValue&);
};

// Looked up by type in this order; the first match handles the message.
const TextHandler kTextHandlers[] = {
    {"reply", onReply},   {"welcome", onWelcome}, {"hello", onWelcome},         {"control", onControl},
    {"params", onParams}, {"stream", onStream},   {"chan", onChan},             {"min_margin", onMinMargin},
    {"info", onInfo},     {"event", onEvent},
};

}  // namespace

void handleText(Session& s, const std::string& text) {
    JsonValue message;
    const JsonParse parse = parseJsonDocument(text, message, kMessageLimits);
    // The size check runs before the parse result is looked at; an unparsable text or a non-object
    // is then dropped without a word.
    refuseIfTooLarge(parse, kMessageName, text.size(), kMessageLimits);
    if (!parse || message.kind != JsonValue::kObject) return;
    const std::string type = stringMember(message, "type");
    for (const TextHandler& handler : kTextHandlers) {
        if (type == handler.type) {
            handler.handle(s, message);
            return;
        }
    }
}

void routeBinary(Session& s, WsMessage& message) {
    // Binary data before the receiver runs is dropped.
    if (!s.running) return;
    // The prefix and the mode pick full band, channel or drop, and give the payload's offset.
    const BinaryRoute route = routeBinaryPrefix(message.data.data(), message.data.size(), s.narrow());
    if (route.target == BinaryRoute::Target::kDrop) return;
    StreamItem item;
    item.kind = route.target == BinaryRoute::Target::kFullBand ? StreamItem::Kind::kFullBandPacket
                                                               : StreamItem::Kind::kChannelPacket;
    // The payload moves down in place: no second buffer per packet.
    message.data.erase(message.data.begin(), message.data.begin() + static_cast<std::ptrdiff_t>(route.offset));
    // The vector itself moves into the item, leaving message.data to be refilled by the next
    // receive.
    item.bytes = std::move(message.data);
    pushItem(s, std::move(item));
}

}  // namespace quorvan_net
