#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "json_writer.h"
#include "probe_failure.h"
#include "probe_report.h"
#include "client/client.h"
#include "client/server_probe.h"
#include "protocol/rate_text.h"
#include "protocol/receiver_kinds.h"
#include "stream_command/no_samples.h"
#include "client/receiver_check.h"
#include "stream_command/status_line.h"
#include "stream_command/stream_console.h"
#include "stream_command/stream_control.h"
#include "stream_command/stream_options.h"
#include "stream_command/stream_output.h"
#include "stream_command/take_report.h"

namespace {

using namespace quorvan_net;
using args::ExitStatus;
using stream_command::StreamOptions;
using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 50;
constexpr auto kReportInterval = std::chrono::seconds(1);
// A probe refused because the server is full is tried again this often.
constexpr auto kServerFullRetry = std::chrono::seconds(3);

bool isFormat(const StreamItem& item) {
    return item.kind == StreamItem::Kind::kFullBandFormat || item.kind == StreamItem::Kind::kChannelFormat;
}

// --seconds counts samples written, at the rate they are written at. The rate may come from
// the server: any value gives a limit of at least one frame.
uint64_t framesIn(double seconds, double rate) {
    const double frames = std::round(seconds * rate);
    if (!(frames >= 1)) return 1;
    return frames < 1e18 ? static_cast<uint64_t>(frames) : static_cast<uint64_t>(1e18);
}

class StreamRun {
public:
    explicit StreamRun(StreamOptions options)
        : o_(std::move(options)),
          client_([this](const float* iq, int frames) { deliver(iq, frames); }) {}

    ExitStatus execute();

private:
    ExitStatus probeReceiver();
    bool waitUnlessStopped(Clock::duration wait);
    // With --seconds, a stream that has brought nothing in that time ends anyway; once samples
    // come, the frame count ends it.
    bool timeUp() const { return o_.seconds > 0 && !delivered_.load() && elapsedSeconds() >= o_.seconds; }
    void deliver(const float* iq, int frames);
    ExitStatus checkReceiver(const ServerInfo& info);
    ExitStatus openOutputs();
    void startClient();
    void onItem(const StreamItem& item);
    void waitForInput();
    void handleControlLine(const std::string& line);
    void reportStatus(const ClientStatus& status, bool final);
    void tellWaiting(const ClientStatus& status);
    void reportTake(const ClientStatus& status);
    bool endReached(const ClientStatus& status);
    bool readerGone() const { return writer_.readerGone() || (items_ && items_->readerGone()); }
    ExitStatus finish();
    bool closeOutputs();
    ExitStatus reportNoSamples();
    void reportUnwritten();

    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }
    void note(const std::string& textLine, const tool_json::Object& jsonLine);

    StreamOptions o_;
    stream_output::SampleWriter writer_;
    std::unique_ptr<stream_output::ItemRecorder> items_;
    Client client_;
    std::unique_ptr<ProbeHandover> handover_;  // the probe's open connection, for the client
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastReport_ = Clock::now();
    ClientState lastState_ = ClientState::kIdle;
    std::string lastMessage_;
    std::string lastStep_;
    double tapRate_ = 0;
    stream_control::LineSplitter input_;
    bool inputOpen_ = false;
    bool stopAsked_ = false;
    bool toldWaiting_ = false;
    // The status before the client stopped: afterwards it no longer says what was waited for.
    ClientStatus lastLive_;
    std::atomic<bool> delivered_{false};
    uint64_t takeAnswersSeen_ = 0;
    ExitStatus exitStatus_ = ExitStatus::kSuccess;
};

ExitStatus StreamRun::execute() {
    stream_console::installStopHandlers();
    if (const ExitStatus status = probeReceiver(); status != ExitStatus::kSuccess) return status;
    if (const ExitStatus status = openOutputs(); status != ExitStatus::kSuccess) {
        handover_->channel->close();
        return status;
    }
    startClient();
    for (;;) {
        waitForInput();
        const ClientStatus status = client_.status();
        lastLive_ = status;
        reportTake(status);
        reportStatus(status, false);
        tellWaiting(status);
        if (endReached(status)) break;
    }
    // The stream thread may be filling a gap or stuck writing to an output nobody reads: an
    // end, whatever its cause, must not wait for either.
    writer_.stopFilling();
    if (stream_console::stopRequested()) {
        writer_.abandon();
        if (items_) items_->abandon();
    }
    client_.stop();
    return finish();
}

// The receiver must exist; its kind decides the request, and the server must offer what is
// asked. A full server is asked again until it has a place, the time is up or a signal came.
ExitStatus StreamRun::probeReceiver() {
    for (bool told = false;;) {
        try {
            OpenProbe probe = probeServerOpen(o_.link, o_.pin, static_cast<int>(net_command::kProbeTimeoutMs),
                                              stream_console::stopFlag(), ProbeOpening::kOverlapped);
            const ExitStatus status = checkReceiver(probe.info);
            if (status != ExitStatus::kSuccess) wsClose(*probe.socket);
            // The stream goes on where the probe stopped: no second description, no second connection.
            if (status == ExitStatus::kSuccess) handover_ = handoverFrom(probe);
            return status;
        } catch (const ClosedError& error) {
            if (error.closeCode != kCloseServerFull) return net_command::reportProbeFailure(error);
            if (!told) {
                const std::string text = userErrorText(error, ErrorSetting::kProbe) + " (waiting for a free place)";
                note(text, tool_json::Object().add("waiting", text));
            }
            told = true;
            if (!waitUnlessStopped(kServerFullRetry)) return net_command::reportProbeFailure(error);
        } catch (const NetError& error) {
            return net_command::reportProbeFailure(error);
        }
    }
}

// false when a stop signal came or the time ran out first.
bool StreamRun::waitUnlessStopped(Clock::duration wait) {
    const Clock::time_point until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (stream_console::stopRequested() || timeUp()) return false;
        stream_console::pause(kTickMs);
    }
    return !stream_console::stopRequested() && !timeUp();
}

ExitStatus StreamRun::checkReceiver(const ServerInfo& info) {
    if (const std::string problem = receiver_check::problem(info, o_.request); !problem.empty()) {
        std::fprintf(stderr, "quorvan-net stream: %s\n", problem.c_str());
        return ExitStatus::kUsage;
    }
    const Receiver* found = receiver_check::find(info, o_.request.serial);
    o_.request.hwVer = found->hwVer;
    writer_.setDescription(found->serial + " (" + receiverKindName(found->hwVer) + ") from " +
                           linkText(o_.link));
    return ExitStatus::kSuccess;
}

ExitStatus StreamRun::openOutputs() {
    std::string error;
    if (o_.outPath == "-" && stream_console::stdoutIsTerminal())
        error = "refusing to write samples to a terminal: use -o FILE or a pipe";
    if (error.empty() && !o_.itemsPath.empty()) {
        items_ = std::make_unique<stream_output::ItemRecorder>();
        items_->open(o_.itemsPath, error);
    }
    if (error.empty()) writer_.open(o_.outPath, o_.sigmf, error);
    if (error.empty()) return ExitStatus::kSuccess;
    std::fprintf(stderr, "quorvan-net stream: %s\n", error.c_str());
    return ExitStatus::kFailure;
}

void StreamRun::startClient() {
    writer_.setFormat(o_.format);
    client_.setGapTap([this](const StreamGap& gap) { writer_.gap(gap.frames, gap.seconds); });
    tapRate_ = o_.request.narrowRate > 0 ? o_.request.narrowRate : o_.request.rate;
    if (o_.fillGaps)
        writer_.setGapFill(tapRate_, o_.seconds > 0 ? o_.seconds : stream_output::SampleWriter::kFillBudgetSeconds);
    writer_.setFrameLimit(o_.seconds > 0 ? framesIn(o_.seconds, tapRate_) : o_.frameLimit);
    writer_.setTuning(tapRate_, o_.request.frequency);
    client_.setItemTap([this](const StreamItem& item) { onItem(item); });
    inputOpen_ = o_.controlStdin;
    note("receiver " + o_.request.serial + " of " + linkText(o_.link),
         tool_json::Object().add("receiver", o_.request.serial).add("server", linkText(o_.link)));
    stream_console::StopSignalsBlocked blocked;
    client_.start(o_.link, o_.pin, o_.request, std::move(handover_));
}

// On the stream thread, before the item is decoded: record it and note the tuning of
// the samples it brings.
void StreamRun::onItem(const StreamItem& item) {
    if (writer_.limitReached()) return;
    if (items_) items_->record(item);
    if (isFormat(item)) {
        tapRate_ = item.rate;
        if (o_.seconds > 0 && tapRate_ > 0) writer_.setFrameLimit(framesIn(o_.seconds, tapRate_));
    }
    writer_.setTuning(tapRate_, item.centreHz > 0 ? item.centreHz : client_.status().centreFrequency);
}

// On the stream thread.
void StreamRun::deliver(const float* iq, int frames) {
    if (frames > 0) delivered_.store(true);
    writer_.write(iq, static_cast<size_t>(frames));
}

void StreamRun::waitForInput() {
    if (!inputOpen_) {
        stream_console::pause(kTickMs);
        return;
    }
    char buffer[4096];
    const long n = stream_console::readInput(buffer, sizeof buffer, kTickMs);
    if (n == 0) return;
    std::string line;
    if (n < 0) {
        // The input ended: a last line without its end still counts; streaming goes on.
        inputOpen_ = false;
        if (input_.rest(line)) handleControlLine(line);
        return;
    }
    input_.append(buffer, static_cast<size_t>(n));
    while (input_.next(line)) handleControlLine(line);
}

void StreamRun::handleControlLine(const std::string& line) {
    using Kind = stream_control::Command::Kind;
    stream_control::Command command;
    std::string error;
    if (!stream_control::parseLine(line, command, error)) {
        note("control: " + error, tool_json::Object().add("control_error", error));
        return;
    }
    switch (command.kind) {
    case Kind::kNone: return;
    case Kind::kTune: client_.setFrequency(command.frequency); break;
    case Kind::kGains: client_.setGains(command.gains); break;
    case Kind::kMargin: client_.setMargin(command.margin); break;
    case Kind::kTake: client_.takeControl(); break;
    case Kind::kStop: stopAsked_ = true; break;
    }
    const std::string done = stream_control::describe(command);
    note("control: " + done, tool_json::Object().add("control", done));
}

void StreamRun::note(const std::string& textLine, const tool_json::Object& jsonLine) {
    const std::string line = (o_.statusJson ? jsonLine.text() : textLine) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A report at every change of state or message, and about once a second.
void StreamRun::reportStatus(const ClientStatus& status, bool final) {
    const Clock::time_point now = Clock::now();
    const bool changed =
        status.state != lastState_ || status.message != lastMessage_ || status.connectStep != lastStep_;
    if (!final && !changed && now - lastReport_ < kReportInterval) return;
    if (changed && status.state == ClientState::kServerFull && !status_line::reconnecting(status) && !o_.statusJson)
        std::fprintf(stderr, "the server is full: waiting for a free place (Ctrl-C gives up)\n");
    lastState_ = status.state;
    lastMessage_ = status.message;
    lastStep_ = status.connectStep;
    lastReport_ = now;
    const status_line::Progress progress{writer_.frames(), elapsedSeconds(), final};
    const std::string line =
        (o_.statusJson ? status_line::json(status, progress) : status_line::text(status, progress)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Once: a listener's wait may be long, and the status lines repeat the state anyway.
void StreamRun::tellWaiting(const ClientStatus& status) {
    if (toldWaiting_ || delivered_.load()) return;
    const std::string text = no_samples::waitingText(status, {!o_.link.token.empty(), false, o_.seconds});
    if (text.empty()) return;
    toldWaiting_ = true;
    note(text, tool_json::Object().add("waiting", text));
}

// Once the server has answered a take: the status carries the answer, so nothing waits.
void StreamRun::reportTake(const ClientStatus& status) {
    stream_control::TakeReport report;
    if (!stream_control::takeReport(status, o_.link, takeAnswersSeen_, report)) return;
    const std::string line = (o_.statusJson ? report.json : report.text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool StreamRun::endReached(const ClientStatus& status) {
    if (status.state == ClientState::kFailed) {
        exitStatus_ = status.certFingerprint.empty() ? ExitStatus::kFailure : ExitStatus::kUntrusted;
        if (!status.certFingerprint.empty()) std::fprintf(stderr, "fingerprint: %s\n", status.certFingerprint.c_str());
        return true;
    }
    if (writer_.failed() || (items_ && items_->failed())) {
        exitStatus_ = ExitStatus::kFailure;
        return true;
    }
    const bool late = timeUp();
    if (late && status.state == ClientState::kServerFull && !status_line::reconnecting(status))
        exitStatus_ = ExitStatus::kClosedByServer;
    // A reader that closed its pipe has all it wanted: the end of a filter, not a failure.
    return stream_console::stopRequested() || stopAsked_ || writer_.limitReached() || late || readerGone();
}

// Files are closed only after the client has stopped: no write can follow.
ExitStatus StreamRun::finish() {
    reportUnwritten();
    reportTake(client_.status());
    reportStatus(client_.status(), true);
    if (!closeOutputs()) return ExitStatus::kFailure;
    if (exitStatus_ == ExitStatus::kSuccess && !delivered_.load() && !readerGone()) return reportNoSamples();
    return exitStatus_;
}

bool StreamRun::closeOutputs() {
    std::string error;
    const bool samplesOk = writer_.finish(error);
    if (!samplesOk) std::fprintf(stderr, "quorvan-net stream: %s\n", error.c_str());
    const bool itemsOk = !items_ || items_->finish(error);
    if (!itemsOk) std::fprintf(stderr, "quorvan-net stream: %s\n", error.c_str());
    return samplesOk && itemsOk;
}

// The last line says why nothing came and what to do about it.
ExitStatus StreamRun::reportNoSamples() {
    const no_samples::Situation situation{!o_.link.token.empty(), stream_console::stopRequested() || stopAsked_,
                                          o_.seconds};
    const no_samples::Ending end = no_samples::ending(lastLive_, situation);
    note(end.text, tool_json::Object().add("no_samples", end.text));
    return end.status;
}

void StreamRun::reportUnwritten() {
    const uint64_t bytes = writer_.unwrittenBytes();
    if (bytes == 0) return;
    const uint64_t frames = (bytes + writer_.frameBytes() - 1) / writer_.frameBytes();
    char size[48];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    const std::string text = std::string("could not write ") + size + " (" + std::to_string(frames) +
                             " frames) of samples: the output was blocked";
    note(text, tool_json::Object().add("unwritten", text).add("unwritten_bytes", bytes));
}

}  // namespace

ExitStatus runStreamCommand(int argc, char** argv) {
    StreamOptions options;
    const auto read = [&](std::string& error) { return stream_command::parseStreamOptions(argc, argv, options, error); };
    if (const auto ended = args::endsHere("stream", help::usage(help::kStreamHelp), read)) return *ended;
    StreamRun run(std::move(options));
    return run.execute();
}
