/*
 * Builds the stream command's status reports from the client's status and the command's own
 * progress, either as a line for a person or as one JSON object. text starts with stateWord and
 * then adds, in order, the client's message without a repeated state word, the connect step, the
 * streaming details, the listen and tune messages, and the frame count. The streaming details
 * appear while streaming and in the final report. json writes the fields flat and without
 * conditions. It shares reconnecting, showsStep and kilobytesPerSecond with text, so both forms
 * agree.
 */
#include "stream_command/status_line.h"

#include <cctype>
#include <cstdio>

#include "json_writer.h"
#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"
#include "protocol/timeline_text.h"

namespace status_line {

using quorvan_net::ClientState;
using quorvan_net::ClientStatus;

std::string controlText(const ClientStatus& status) {
    // An unknown control state is reported before inControl or controlled are looked at.
    if (!status.controlKnown) return "control unknown";
    if (status.inControl) return "in control";
    return status.controlled ? "listening (another user controls)" : "listening (nobody controls)";
}

// A negative margin means unknown here; any other value goes to quorvan_net::marginText.
std::string marginText(int margin) { return margin < 0 ? "unknown" : quorvan_net::marginText(margin); }

namespace {

std::string frequencyText(double hz) {
    char buffer[48];
    // Hertz are shown as MHz with six decimals, so 100000000 Hz reads "100.000000 MHz" and single
    // hertz stay visible.
    std::snprintf(buffer, sizeof buffer, "%.6f MHz", hz / 1e6);
    return buffer;
}

std::string kilobytesText(double kbPerSecond) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f kB/s", kbPerSecond);
    return buffer;
}

// The client's messages are written to stand alone ("Not running: ..."); after the state word
// their own copy of it would read twice.
std::string messageAfter(const std::string& word, const std::string& message) {
    const std::string lead = word + ": ";
    // A message no longer than "word: " is kept whole, so stripping never leaves empty text.
    if (message.size() <= lead.size()) return message;
    // The lead is compared without regard to case: with the word "streaming", "Streaming: tuned"
    // gives "tuned". Any mismatch returns the message untouched.
    for (size_t i = 0; i < lead.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(message[i])) != std::tolower(static_cast<unsigned char>(lead[i])))
            return message;
    return message.substr(lead.size());
}

// Shown only when there is something to say, as in the menu.
std::string timelineDetails(const ClientStatus& s) {
    std::string text;
    // Each part is added only when it is not empty, each led by ", ", so with no gaps and no lag
    // nothing is appended.
    for (const std::string& part : {quorvan_net::gapsText(s.gaps, s.lostSeconds), quorvan_net::lagText(s.lagSeconds)})
        if (!part.empty()) text += ", " + part;
    return text;
}

std::string streamingDetails(const ClientStatus& s, const Progress& progress) {
    // "user" is singular only for exactly one user.
    return quorvan_net::rateText(s.outputRate) + (s.narrow ? " channel" : "") + " at " +
           frequencyText(s.centreFrequency) + ", " + kilobytesText(kilobytesPerSecond(s, progress)) + ", margin " +
           marginText(s.currentMargin) + ", dropped " + std::to_string(s.droppedPackets) + timelineDetails(s) + ", " +
           controlText(s) + ", " + std::to_string(s.users) + (s.users == 1 ? " user" : " users");
}

}  // namespace

double kilobytesPerSecond(const ClientStatus& status, const Progress& progress) {
    // Live reports pass the client's throughput through. The final report averages over the whole
    // run: 4000000 bytes in 2.0 s give 2000 kB/s, and zero seconds give 0 rather than a division.
    if (!progress.final) return status.throughput;
    return progress.seconds > 0 ? static_cast<double>(status.receivedBytes) / 1000.0 / progress.seconds : 0.0;
}

std::string stateWord(const ClientStatus& status, bool final) {
    // After the client stopped, "idle" would read as if nothing had happened.
    if (final && status.state == ClientState::kIdle) return "stopped";
    if (reconnecting(status)) return "reconnecting";
    return clientStateName(status.state);
}

bool showsStep(const ClientStatus& status) {
    return status.state == ClientState::kConnecting && !status.connectStep.empty();
}

bool reconnecting(const ClientStatus& status) {
    // A full server with no reconnect attempt under way is an ordinary wait, not a reconnection.
    return status.state == ClientState::kServerFull && status.reconnectAttempt > 0;
}

std::string text(const ClientStatus& status, const Progress& progress) {
    std::string line = stateWord(status, progress.final);
    // Here line holds only the state word, so the message is stripped against that word alone.
    if (!status.message.empty()) line += ": " + messageAfter(line, status.message);
    // The step follows ": " when there is no message and " | " otherwise.
    if (showsStep(status)) line += (status.message.empty() ? ": " : " | ") + status.connectStep;
    // Streaming details appear in every final report, whatever the final state.
    if (status.state == ClientState::kStreaming || progress.final) line += " | " + streamingDetails(status, progress);
    if (!status.listenMessage.empty()) line += " | " + status.listenMessage;
    if (!status.tuneMessage.empty()) line += " | " + status.tuneMessage;
    line += " | " + std::to_string(progress.frames) + " frames";
    if (progress.final) {
        char buffer[48];
        // Elapsed seconds appear only in the final report.
        std::snprintf(buffer, sizeof buffer, " in %.1f s", progress.seconds);
        line += buffer;
    }
    return line;
}

std::string json(const ClientStatus& s, const Progress& progress) {
    return tool_json::Object()
        .add("state", static_cast<int>(s.state))
        .add("state_name", clientStateName(s.state))
        .add("reconnecting", reconnecting(s))
        .add("message", s.message)
        .add("connect_step", showsStep(s) ? s.connectStep : std::string())
        .add("output_rate", s.outputRate)
        .add("device_rate", s.deviceRate)
        .add("centre_hz", s.centreFrequency)
        .add("narrow", s.narrow)
        .add("kbps", kilobytesPerSecond(s, progress))
        .add("received_bytes", s.receivedBytes)
        .add("margin", s.currentMargin)
        .add("best_margin", s.bestMargin)
        .add("dropped", s.droppedPackets)
        .add("gaps", s.gaps)
        .add("lost_frames", s.lostFrames)
        .add("lost_seconds", s.lostSeconds)
        .add("lag_seconds", s.lagSeconds)
        .add("control_known", s.controlKnown)
        .add("in_control", s.inControl)
        .add("controlled", s.controlled)
        .add("users", s.users)
        .add("listen_message", s.listenMessage)
        .add("tune_message", s.tuneMessage)
        .add("reconnect_attempt", s.reconnectAttempt)
        .add("reconnections", s.reconnections)
        .add("frames", progress.frames)
        .add("seconds", progress.seconds)
        .add("final", progress.final)
        .text();
}

}  // namespace status_line
