#pragma once

// One control session with a server: connect, select, start, then poll and serve requests.
// Everything here runs on the session thread; the host and the transport are interfaces so
// that a script can stand in for the client and the server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/stop_flag.h"
#include "net/url.h"
#include "net/websocket.h"
#include "protocol/client_types.h"
#include "protocol/control_messages.h"
#include "protocol/json_value.h"
#include "protocol/param_records.h"
#include "client/reconnect_policy.h"
#include "client/request_block.h"
#include "client/server_probe.h"
#include "client/silence_watchdog.h"
#include "client/status_board.h"
#include "stream/stream_item.h"

namespace quorvan_net {

// What a session talks through: a WebSocket in the client, a script in tests.
class MessageChannel {
public:
    virtual ~MessageChannel() = default;
    virtual void sendText(const std::string& text) = 0;
    // true with a whole message; throws ClosedError or NetError like wsReceive.
    virtual bool receive(WsMessage& message, int timeoutMs) = 0;
    // Sends a close (1000) once; never throws.
    virtual void close() = 0;
};

// How a session reaches a server.
class SessionTransport {
public:
    virtual ~SessionTransport() = default;
    // Both end with the kStopped error soon after stop is set.
    virtual ServerDescription fetchDescription(const ServerLink& link, const std::string& pin, int timeoutMs,
                                               StopFlag stop) = 0;
    virtual std::unique_ptr<MessageChannel> connect(const Url& endpoint, const std::string& pin, int timeoutMs,
                                                    StopFlag stop) = 0;
};

// HTTP(S) and WebSocket over the network.
std::shared_ptr<SessionTransport> networkTransport();
std::unique_ptr<MessageChannel> webSocketChannel(std::unique_ptr<WebSocket> socket);

// What a probe of the same server already did, for the first connection of a start (opt-in):
// its description spares the fetch; its open channel, already greeted (hello sent, welcome and
// devices read), spares the connection and the greeting. On a handed-over channel the
// receiver's parameters are asked for right behind its selection, without waiting for the
// selection's reply (a selection refused as not running gets its GetDeviceParams refused too).
struct ProbeHandover {
    ServerDescription description;
    bool channelsOffered = false;             // as the welcome the probe read said
    std::unique_ptr<MessageChannel> channel;  // null: the description only
};
// Takes the probe's socket.
std::unique_ptr<ProbeHandover> handoverFrom(OpenProbe& probe);

// What a session needs of its client.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual bool stopRequested() const = 0;
    // The same stop, for the transport's waits.
    virtual StopFlag stopFlag() const = 0;
    virtual StatusBoard& statusBoard() = 0;
    virtual PendingRequests takeRequests(bool tuneDue) = 0;
    virtual void pushStreamItem(StreamItem item) = 0;
    virtual void clearStreamQueue() = 0;
    // An empty buffer to receive the next message into (a reused one keeps its capacity).
    virtual std::vector<uint8_t> spareBuffer() { return {}; }
    // Nothing more arrived for now: what is queued goes to the stream thread at once.
    virtual void flushStreamQueue() {}
    // Reads and clears the fresh flag.
    virtual bool takeFreshRequest() = 0;
};

using SessionClock = std::chrono::steady_clock;

namespace session_text {
constexpr const char* kNotRunning = "Not running: someone with control has to start it";
constexpr const char* kListenNoToken = "Listening only: paste the link with the token to take control";
constexpr const char* kListenStaleToken =
    "This link's token is no longer valid: listening only. Paste the new link.";
constexpr const char* kNoNarrowRates = "this server does not offer narrow rates: choose a full-band rate";
constexpr const char* kUnplugged = "the receiver was unplugged from the server";
constexpr const char* kFailedOnServer = "the receiver failed on the server";
constexpr const char* kOutsideBand = "Outside the band the receiver sends (another user is in control)";
constexpr const char* kOutOfRange = "Out of range: this receiver covers ";
// "No data from the server for N s" while streaming; "no data from the server for N s" as the loss.
std::string silenceWarning(int seconds);
std::string silenceLoss(int seconds);
// "Connection lost (REASON); trying again in N s (attempt K)".
std::string retryWait(const std::string& reason, int seconds, int attempt);
// The steps of a start, as the status shows them while connecting.
constexpr const char* kStepDescription = "fetching the description";
constexpr const char* kStepWebSocket = "connecting the WebSocket";
constexpr const char* kStepWebSocketTls = "connecting the WebSocket (TLS)";
constexpr const char* kStepSelect = "selecting the receiver";
constexpr const char* kStepParams = "reading its parameters";
constexpr const char* kStepStart = "starting it";
}  // namespace session_text

struct Session {
    Session(SessionHost& host, const ServerLink& link, const std::string& pin, const StreamRequest& request);

    SessionHost& host;
    // What the user asks for now: every request taken updates it, and the next connection
    // after a loss starts from it.
    StreamRequest wanted;
    ServerLink link;
    std::string pin;
    std::string serial;
    int hwVer = 0;
    int tuner = 1;
    double rate = 0;
    double narrowRate = 0;
    double frequency = 0;
    Gains gains;
    int margin = 0;

    ServerDescription description;
    std::unique_ptr<ProbeHandover> handover;  // used up by the connection it is given to
    std::unique_ptr<MessageChannel> socket;
    bool channelsOffered = false;
    uint32_t nextCallId = 1;
    uint32_t pendingCallId = 0;
    uint32_t takeCallId = 0;  // a TakeControl whose answer is still to come
    bool replied = false;
    JsonValue reply;
    // A call sent ahead of its turn: its reply is kept until it is awaited.
    uint32_t earlyCallId = 0;
    bool earlyReplied = false;
    JsonValue earlyReply;
    ParamRecords records;
    bool running = false;
    bool waitingForStart = false;
    bool inControl = false;
    bool controlSeen = false;
    FrequencyRanges ranges;
    double deviceRf = 0;
    double deviceRate = 0;
    double channelRf = 0;
    double confirmedCentre = 0;  // from the server's read-back or channel message; stamped on items
    double lastChannelRf = -1.0;
    uint32_t pendingReason = 0;
    SessionClock::time_point lastTuneTime{};
    uint64_t bytesReceived = 0;
    std::vector<uint8_t> rxSpare;  // a buffer for the next receive
    SessionClock::time_point throughputStart = SessionClock::now();
    ConnectionStep step = ConnectionStep::kDescription;
    bool established = false;      // the receiver was reached: selected and started, or waited for
    bool receiverRunning = true;   // as the last "control" message said
    SilenceWatchdog watchdog;
    int silenceShown = 0;          // seconds in the warning on show, 0 for none

    bool narrow() const { return narrowRate > 0; }
    // In control, or nobody has said otherwise yet.
    bool mayConfigure() const { return inControl || !controlSeen; }
};

// The session thread's body: attempts until stopped, a failure, or a refusal.
// A handover serves the first attempt only.
void runSession(SessionHost& host, SessionTransport& transport, const ServerLink& link, const std::string& pin,
                const StreamRequest& request, std::unique_ptr<ProbeHandover> handover = nullptr);
// One connection attempt; returns only after the stop flag was set, otherwise throws.
void runConnection(Session& s, SessionTransport& transport);

// Sends Init; false when stopped while waiting for the reply.
bool startReceiver(Session& s);
// The receiver was reached; after a loss, that is a comeback.
void markEstablished(Session& s);
// The start's step in the status ("" once it is over).
void showConnectStep(Session& s, const char* step);
// The silence watchdog's pass: a warning in the status, or a NetError once the limit passed.
void watchSilence(Session& s);
// The reply, or nothing when the stop flag was set meanwhile: a stop is no failure.
std::optional<JsonValue> callAndWait(Session& s, const std::string& fn, const std::string& args, int timeoutMs);
// The same for a call already sent (`fn` names it in a timeout).
std::optional<JsonValue> awaitReply(Session& s, uint32_t id, const std::string& fn, int timeoutMs);
void sendCall(Session& s, const std::string& fn, const std::string& args);
void pollOnce(Session& s, int timeoutMs);
// Takes the message's bytes into a queue item when the prefix and the mode allow it.
void routeBinary(Session& s, WsMessage& message);
void handleText(Session& s, const std::string& text);
// One pass of the main loop (after the receive): requests, fresh start, throughput.
void serveRequests(Session& s);
void tuneStep(Session& s, double frequency);
// Takes the device record's rate when the server has not reported one.
void applyDeviceRateFallback(Session& s);
// Half the width a listener's channel may move within around the receiver's frequency.
double listenerHalfBand(Session& s);
double clampToReceivedBand(Session& s, double frequency);
void sendChannelRequest(Session& s, double centre, bool fresh);

}  // namespace quorvan_net
