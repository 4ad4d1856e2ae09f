// Which losses are tried again, and the waits between the tries.
#include <gtest/gtest.h>

#include "client/reconnect_policy.h"
#include "protocol/close_codes.h"

namespace client_test {
namespace {

using namespace quorvan_net;
using Step = ConnectionStep;
using Kind = NetErrorKind;

// Checks the reconnection policy in two forms: as pure functions and as a stateful counter.
// worthRetrying sorts each ConnectionLoss (a kind, a close code and the step where it happened)
// into tried again or not. retryDelaySeconds turns an attempt number and a jitter into a wait.
// RetryWaits hands out attempt numbers with random waits until reset starts them over. Each table
// row carries a label, so a change to the policy shows up as a named failing case.
struct Case {
    const char* what;
    ConnectionLoss loss;
    bool retry;
};

TEST(ReconnectPolicy, RetriesWhatTimeMayMendAndNothingElse) {
    // Rows retried are network, refused, timed-out and lookup losses at any step, closes 1001,
    // 1011 and 1005, and protocol errors while fetching the description or upgrading. Rows not
    // retried are the normal, blocked and disconnected closes, TLS trust errors, protocol errors
    // from selecting onward, and a stop. The same kind, kProtocol, flips with the step alone.
    const Case cases[] = {
        {"reset while streaming", {Kind::kNetwork, 0, Step::kStreaming}, true},
        {"closed by server (no close frame)", {Kind::kNetwork, 0, Step::kStreaming}, true},
        {"refused: server restarting", {Kind::kRefused, 0, Step::kDescription}, true},
        {"timed out connecting", {Kind::kTimedOut, 0, Step::kWebSocket}, true},
        {"no reply to SelectDevice", {Kind::kTimedOut, 0, Step::kSelect}, true},
        {"silence limit", {Kind::kTimedOut, 0, Step::kStreaming}, true},
        {"name lookup failed", {Kind::kResolve, 0, Step::kDescription}, true},
        {"going away", {Kind::kClosed, 1001, Step::kStreaming}, true},
        {"internal error close", {Kind::kClosed, 1011, Step::kStreaming}, true},
        {"closed without a code", {Kind::kClosed, 1005, Step::kStreaming}, true},
        {"HTTP 503 while the server starts", {Kind::kProtocol, 0, Step::kDescription}, true},
        {"upgrade refused by a proxy", {Kind::kProtocol, 0, Step::kWebSocket}, true},
        {"normal close", {Kind::kClosed, kCloseNormal, Step::kStreaming}, false},
        {"blocked", {Kind::kClosed, kCloseBlocked, Step::kWebSocket}, false},
        {"invalid token", {Kind::kClosed, kCloseDisconnected, Step::kStreaming}, false},
        {"untrusted certificate", {Kind::kTlsTrust, 0, Step::kDescription}, false},
        {"wrong pin", {Kind::kTlsTrust, 0, Step::kWebSocket}, false},
        {"unknown receiver", {Kind::kProtocol, 0, Step::kSelect}, false},
        {"narrow rate not offered", {Kind::kProtocol, 0, Step::kStart}, false},
        {"Init refused in control", {Kind::kProtocol, 0, Step::kStart}, false},
        {"receiver unplugged", {Kind::kProtocol, 0, Step::kStreaming}, false},
        {"stopped", {Kind::kStopped, 0, Step::kStreaming}, false},
    };
    for (const Case& c : cases) {
        // A failure prints the row's label with its kind, code and step by name, so the case is
        // found without counting rows.
        EXPECT_EQ(worthRetrying(c.loss), c.retry)
            << c.what << " (" << netErrorKindName(c.loss.kind) << ", " << c.loss.closeCode << ", "
            << connectionStepName(c.loss.step) << ")";
    }
}

TEST(ReconnectPolicy, WaitsDoubleUpToThirtySecondsWithTheirJitter) {
    struct Wait {
        int attempt;
        double jitter;
        double seconds;
    };
    // The rows expect a base of 2^(attempt-1) seconds, capped at 30. Jitter is first clamped to
    // [-1, 1] and then scales the base by 1 + 0.2 × jitter, with the cap applied last. For
    // example, attempt 5 at +1 gives 16 × 1.2 = 19.2, and attempt 6 at -1 gives 30 × 0.8 = 24,
    // while at +1 it gives 36, capped to 30. Attempt 0 waits 1 s, like attempt 1.
    const Wait waits[] = {
        {1, 0, 1},   {2, 0, 2},     {3, 0, 4},    {4, 0, 8},     {5, 0, 16},    {6, 0, 30},  {40, 0, 30},
        {1, 1, 1.2}, {1, -1, 0.8},  {5, 1, 19.2}, {5, -1, 12.8}, {6, -1, 24},   {6, 1, 30},  {9, 0.5, 30},
        {0, 0, 1},   {1, 7, 1.2},   {1, -7, 0.8},
    };
    for (const Wait& w : waits) {
        EXPECT_DOUBLE_EQ(retryDelaySeconds(w.attempt, w.jitter), w.seconds)
            << "attempt " << w.attempt << ", jitter " << w.jitter;
    }
}

// Two rounds of eight attempts: after reset, nextAttempt must count from 1 again. Each random wait
// must stay within 20% of the jitter-free wait, with its top also capped at 30 s.
TEST(ReconnectPolicy, RandomWaitsStayWithinTheirBandAndStartOverAfterAReset) {
    RetryWaits waits;
    for (int round = 0; round < 2; ++round) {
        for (int expected = 1; expected <= 8; ++expected) {
            const int attempt = waits.nextAttempt();
            ASSERT_EQ(attempt, expected);
            const double base = retryDelaySeconds(attempt, 0);
            const double wait = waits.delayFor(attempt);
            EXPECT_GE(wait, base * 0.8) << attempt;
            EXPECT_LE(wait, std::min(30.0, base * 1.2)) << attempt;
        }
        waits.reset();
    }
}

}  // namespace
}  // namespace client_test
