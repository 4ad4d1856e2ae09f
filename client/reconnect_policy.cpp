#include "client/reconnect_policy.h"

#include <algorithm>
#include <chrono>

#include "protocol/close_codes.h"

namespace quorvan_net {

namespace {

constexpr double kLongestWait = 30;
constexpr int kDoublings = 5;  // 1, 2, 4, 8, 16
constexpr double kJitterShare = 0.2;

bool closeWorthRetrying(int code) {
    // A normal close was meant; blocked and disconnected were the operator's decision.
    return code != kCloseNormal && code != kCloseBlocked && code != kCloseDisconnected;
}

}  // namespace

const char* connectionStepName(ConnectionStep step) {
    switch (step) {
    case ConnectionStep::kDescription: return "description";
    case ConnectionStep::kWebSocket: return "WebSocket";
    case ConnectionStep::kSelect: return "select";
    case ConnectionStep::kStart: return "start";
    case ConnectionStep::kStreaming: return "streaming";
    }
    return "?";
}

bool worthRetrying(const ConnectionLoss& loss) {
    switch (loss.kind) {
    case NetErrorKind::kNetwork:
    case NetErrorKind::kRefused:
    case NetErrorKind::kTimedOut:
    case NetErrorKind::kResolve: return true;
    case NetErrorKind::kClosed: return closeWorthRetrying(loss.closeCode);
    // Before the WebSocket is open a wrong answer is more likely a server on its way up or a
    // network's login page; after it, the server meant what it said.
    case NetErrorKind::kProtocol: return loss.step <= ConnectionStep::kWebSocket;
    case NetErrorKind::kTlsTrust:
    case NetErrorKind::kStopped: return false;
    }
    return false;
}

double retryDelaySeconds(int attempt, double jitter) {
    const int doublings = std::min(std::max(attempt, 1) - 1, kDoublings);
    const double base = doublings < kDoublings ? double(1 << doublings) : kLongestWait;
    const double moved = base * (1.0 + kJitterShare * std::min(1.0, std::max(-1.0, jitter)));
    return std::min(kLongestWait, moved);
}

RetryWaits::RetryWaits()
    : random_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

double RetryWaits::delayFor(int attempt) {
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    return retryDelaySeconds(attempt, jitter(random_));
}

}  // namespace quorvan_net
