// The session thread's body: connection attempts, and what happens between them (a wait
// for a place on a full server, a wait before connecting again after a loss).

#include <cmath>
#include <thread>

#include "client/error_text.h"
#include "client/reconnect_policy.h"
#include "client/session.h"
#include "net/clean_text.h"
#include "net/net_error.h"
#include "protocol/control_messages.h"

namespace quorvan_net {

namespace {

constexpr auto kServerFullWait = std::chrono::seconds(15);
constexpr auto kServerFullSleep = std::chrono::milliseconds(100);
// Short enough that Stop during a wait before connecting again is prompt.
constexpr auto kRetrySleep = std::chrono::milliseconds(20);

enum class AttemptEnd { kStopped, kServerFull, kFailed };

struct AttemptOutcome {
    AttemptEnd end = AttemptEnd::kStopped;
    std::string text;         // the user's words for the failure
    std::string fingerprint;  // of an untrusted certificate
    bool mayRetry = false;    // another attempt may mend it
    bool established = false;
};

AttemptOutcome failed(std::string text, bool mayRetry) {
    AttemptOutcome out;
    out.end = AttemptEnd::kFailed;
    out.text = std::move(text);
    out.mayRetry = mayRetry;
    return out;
}

AttemptOutcome classify(const Session& s) {
    try {
        throw;
    } catch (const ClosedError& e) {
        if (e.closeCode == kCloseServerFull) {
            AttemptOutcome out;
            out.end = AttemptEnd::kServerFull;
            out.text = userErrorText(e, ErrorSetting::kStream);
            return out;
        }
        return failed(userErrorText(e, ErrorSetting::kStream), worthRetrying({e.kind(), e.closeCode, s.step}));
    } catch (const CertError& e) {
        AttemptOutcome out = failed(userErrorText(e, ErrorSetting::kStream), false);
        out.fingerprint = e.fingerprint;
        return out;
    } catch (const NetError& e) {
        return failed(userErrorText(e, ErrorSetting::kStream), worthRetrying({e.kind(), 0, s.step}));
    } catch (const std::exception& e) {
        // Anything else must not leave the thread either; it is nothing a retry mends.
        return failed(cleanText(e.what()), false);
    }
}

// One connection; `wanted` follows what the user asked for during it.
AttemptOutcome runAttempt(SessionHost& host, SessionTransport& transport, const ServerLink& link,
                          const std::string& pin, StreamRequest& wanted, std::unique_ptr<ProbeHandover> handover) {
    Session s(host, link, pin, wanted);
    s.handover = std::move(handover);
    AttemptOutcome out;
    try {
        runConnection(s, transport);
    } catch (const std::exception&) {
        out = classify(s);
    }
    if (host.stopRequested()) out.end = AttemptEnd::kStopped;
    // What came since the last throughput figure still counts in the total.
    host.statusBoard().update([&s](ClientStatus& st) {
        st.receivedBytes += s.bytesReceived;
        st.connectStep.clear();
    });
    out.established = s.established;
    wanted = s.wanted;
    return out;
}

void waitForAPlace(SessionHost& host, const std::string& message) {
    host.statusBoard().setState(ClientState::kServerFull, message);
    host.clearStreamQueue();
    const auto until = SessionClock::now() + kServerFullWait;
    while (!host.stopRequested() && SessionClock::now() < until) std::this_thread::sleep_for(kServerFullSleep);
}

// Counts down in the status; false when stopped meanwhile.
bool waitToRetry(SessionHost& host, const std::string& reason, int attempt, double seconds) {
    host.statusBoard().update([attempt](ClientStatus& st) { st.reconnectAttempt = attempt; });
    host.clearStreamQueue();
    const auto until = SessionClock::now() + std::chrono::duration_cast<SessionClock::duration>(
                                                  std::chrono::duration<double>(seconds));
    int shown = -1;
    while (!host.stopRequested()) {
        const double left = std::chrono::duration<double>(until - SessionClock::now()).count();
        if (left <= 0) break;
        const int whole = static_cast<int>(std::ceil(left));
        if (whole != shown) {
            shown = whole;
            host.statusBoard().setState(ClientState::kServerFull, session_text::retryWait(reason, whole, attempt));
        }
        std::this_thread::sleep_for(kRetrySleep);
    }
    return !host.stopRequested();
}

void reportFailure(SessionHost& host, const AttemptOutcome& out) {
    StatusBoard& status = host.statusBoard();
    if (!out.fingerprint.empty()) status.update([&](ClientStatus& st) { st.certFingerprint = out.fingerprint; });
    status.setState(ClientState::kFailed, out.text);
}

}  // namespace

void runSession(SessionHost& host, SessionTransport& transport, const ServerLink& link, const std::string& pin,
                const StreamRequest& request, std::unique_ptr<ProbeHandover> handover) {
    StreamRequest wanted = request;
    RetryWaits waits;
    bool everEstablished = false;
    while (!host.stopRequested()) {
        const AttemptOutcome out = runAttempt(host, transport, link, pin, wanted, std::move(handover));
        everEstablished = everEstablished || out.established;
        if (out.established) waits.reset();
        if (out.end == AttemptEnd::kStopped) return;
        if (out.end == AttemptEnd::kServerFull) {
            waitForAPlace(host, out.text);
            continue;
        }
        // Only a connection that once worked is called lost; a first failure is reported.
        if (!wanted.reconnect || !everEstablished || !out.mayRetry) return reportFailure(host, out);
        const int attempt = waits.nextAttempt();
        if (!waitToRetry(host, out.text, attempt, waits.delayFor(attempt))) return;
    }
}

}  // namespace quorvan_net
