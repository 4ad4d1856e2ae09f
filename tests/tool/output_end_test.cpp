// How the stream command's outputs end: a reader that closes its pipe, a full disk, a
// missing directory; and what a run that wrote no sample says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "stream_command/no_samples.h"
#include "stream_command/stream_output.h"

namespace {

using args::ExitStatus;
using quorvan_net::ClientState;
using quorvan_net::ClientStatus;
using test_common::TempDir;

// One output of the stream command, opened, fed and finished as the command does.
struct Output {
    // The name labels the output and `run` opens, feeds and finishes it at the given path,
    // returning false and filling the error on failure.
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> run;
};

// Builds one full-band item of 64 KiB, each byte 0x5a, so the four that writeItems records put 256
// KiB through the output.
quorvan_net::StreamItem packet() {
    quorvan_net::StreamItem item;
    item.kind = quorvan_net::StreamItem::Kind::kFullBandPacket;
    item.bytes.assign(64 * 1024, 0x5a);
    return item;
}

// false with the error of open or finish; `gone` says whether the reader went away.
bool writeSamples(const std::string& path, bool sigmf, std::string& error, bool* gone = nullptr) {
    // Opens a sample writer and feeds it four blocks of 65536 frames. It reads readerGone after
    // the writes but before finish, and returns finish's result, so an open failure and a write or
    // finish failure both come back as false with the error text filled in.
    stream_output::SampleWriter writer;
    if (!writer.open(path, sigmf, error)) return false;
    // Two floats per frame, so 2 * 65536 values carry the 65536 frames that each write call is
    // given.
    const std::vector<float> iq(2 * 65536, 0.5f);
    for (int i = 0; i < 4; ++i) writer.write(iq.data(), 65536);
    if (gone) *gone = writer.readerGone();
    // Whether the output is closed or full, the writer must have dropped or reported every byte
    // rather than held any back.
    EXPECT_EQ(writer.unwrittenBytes(), 0u) << "a closed or full output is no blocked output";
    return writer.finish(error);
}

bool writeItems(const std::string& path, std::string& error, bool* gone = nullptr) {
    // The same pattern as writeSamples for the item recorder, without the check on unwritten
    // bytes.
    stream_output::ItemRecorder recorder;
    if (!recorder.open(path, error)) return false;
    for (int i = 0; i < 4; ++i) recorder.record(packet());
    if (gone) *gone = recorder.readerGone();
    return recorder.finish(error);
}

// Writes to /dev/full fail with ENOSPC. Each row expects false and an error naming what was
// written, the path and the system's reason.
TEST(OutputEnd, AFullDiskNamesTheFileAndTheReason) {
    TempDir dir;
    // SigMF names its files itself: links lead them to the full device.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.sigmf-data").c_str()), 0);
    // With base name "meta", the data file meta.sigmf-data stays a regular file and only the meta
    // file is led to /dev/full, so that row's failure comes from the meta write. With base "full",
    // the data file itself is the link, and the error names that link's path, not /dev/full.
    ASSERT_EQ(symlink("/dev/full", dir.file("meta.sigmf-meta").c_str()), 0);
    struct Case {
        const char* what;
        std::function<bool(std::string&)> run;
        std::string error;
    };
    const Case rows[] = {
        {"samples", [](std::string& e) { return writeSamples("/dev/full", false, e); },
         "writing the samples to /dev/full failed: No space left on device"},
        {"items", [](std::string& e) { return writeItems("/dev/full", e); },
         "writing the stream items to /dev/full failed: No space left on device"},
        {"SigMF data", [&](std::string& e) { return writeSamples(dir.file("full"), true, e); },
         "writing the samples to " + dir.file("full.sigmf-data") + " failed: No space left on device"},
        {"SigMF meta", [&](std::string& e) { return writeSamples(dir.file("meta"), true, e); },
         "writing the SigMF meta data to " + dir.file("meta.sigmf-meta") + " failed: No space left on device"},
    };
    // row.what labels each failure so a broken row can be told apart.
    for (const Case& row : rows) {
        std::string error;
        EXPECT_FALSE(row.run(error)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
    }
}

// Opening inside a directory that does not exist fails with ENOENT. For SigMF, the error names the
// data file derived from the base path (base + ".sigmf-data"), not the bare base path.
TEST(OutputEnd, AMissingDirectoryNamesThePathAndTheReason) {
    TempDir dir;
    const std::string missing = dir.file("no-such-dir/x");
    std::string samples, items, meta;
    EXPECT_FALSE(writeSamples(missing, false, samples));
    EXPECT_FALSE(writeItems(missing, items));
    EXPECT_FALSE(writeSamples(missing, true, meta));
    EXPECT_EQ(samples, "cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(items, "cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(meta, "cannot open " + missing + ".sigmf-data: No such file or directory");
}

// The path "-" is shown as "standard output", not as the literal dash.
TEST(OutputEnd, StandardOutputIsNamedSo) {
    EXPECT_EQ(stream_output::writeFailure("the samples", "-", "Broken"),
              "writing the samples to standard output failed: Broken");
}

// A pipe whose reader has gone: the writer sees EPIPE (SIGPIPE is ignored, as the tool does).
class ClosedPipe {
public:
    // SIGPIPE is ignored first, so writing to a pipe whose read end is closed returns EPIPE
    // instead of killing the test process. The read end is closed at once, so every write finds no
    // reader.
    ClosedPipe() {
        previous_ = signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(pipe(fds_), 0);
        close(fds_[0]);
    }
    // Closes the write end and puts back the SIGPIPE handling that was in place before
    // construction.
    ~ClosedPipe() {
        close(fds_[1]);
        signal(SIGPIPE, previous_);
    }
    // Through /dev/fd/N the writers open the pipe by path, like any file.
    std::string path() const { return "/dev/fd/" + std::to_string(fds_[1]); }

private:
    // By pipe()'s convention, index 0 is the read end and index 1 the write end.
    int fds_[2] = {-1, -1};
    void (*previous_)(int) = nullptr;
};

// The inner scope destroys the first ClosedPipe, restoring SIGPIPE and closing its descriptor,
// before the second is built. Both writers must end with success and report that the reader went
// away.
TEST(OutputEnd, AReaderThatClosedThePipeEndsTheOutputWithoutAFailure) {
    {
        ClosedPipe pipe;
        std::string error;
        bool gone = false;
        EXPECT_TRUE(writeSamples(pipe.path(), false, error, &gone)) << error;
        EXPECT_TRUE(gone);
    }
    ClosedPipe pipe;
    std::string error;
    bool gone = false;
    EXPECT_TRUE(writeItems(pipe.path(), error, &gone)) << error;
    EXPECT_TRUE(gone);
}

// Builds a client that knows the control state and is not in control while the receiver is not
// running. `may` says whether it may take control.
ClientStatus listener(bool may) {
    ClientStatus s;
    s.state = ClientState::kNotRunning;
    s.controlKnown = true;
    s.mayTakeControl = may;
    return s;
}

// Each row pairs a client status and a situation with the exit status and the final text. The
// three listener rows end as not streaming, and their advice differs only by situation and
// mayTakeControl. A running receiver that sent nothing, or a client still connecting, ends as a
// failure. The 2.5 in the streaming row appears in the text as "2.5 s".
TEST(NoSamples, TheEndSaysWhyNothingCameAndWhatToDo) {
    ClientStatus streaming;
    streaming.state = ClientState::kStreaming;
    streaming.inControl = true;
    streaming.running = true;
    ClientStatus connecting;
    connecting.state = ClientState::kConnecting;
    const char* const wait = "the receiver is not running and only the user in control can start it; ";
    struct Case {
        ClientStatus status;
        no_samples::Situation situation;
        ExitStatus exit;
        std::string text;
    };
    const Case rows[] = {
        {listener(false), {false, false, 2}, ExitStatus::kNotStreaming,
         std::string("no samples: ") + wait + "paste the link with its token to take control"},
        {listener(false), {true, true, 0}, ExitStatus::kNotStreaming,
         std::string("no samples: ") + wait + "this link's token is no longer valid: paste the new link"},
        {listener(true), {true, true, 0}, ExitStatus::kNotStreaming,
         std::string("no samples: ") + wait + "send `take` (with --control-stdin) to take control"},
        {streaming, {true, false, 2.5}, ExitStatus::kFailure,
         "no samples: none came in 2.5 s; the receiver runs but sent nothing: try a longer --seconds or "
         "--stall-timeout"},
        {connecting, {false, true, 0}, ExitStatus::kFailure,
         "no samples: stopped before the first samples came; the server was still being reached: check the link "
         "with `quorvan-net probe`"},
    };
    // row.text doubles as the failure label, because the status values alone do not print
    // usefully.
    for (const Case& row : rows) {
        const no_samples::Ending end = no_samples::ending(row.status, row.situation);
        EXPECT_EQ(end.status, row.exit) << row.text;
        EXPECT_EQ(end.text, row.text);
    }
}

TEST(NoSamples, OnlyAListenerWaitingForTheReceiverIsTold) {
    // Only the listener waiting for a stopped receiver gets a waiting text; a streaming client in
    // control and a connecting client get an empty string.
    EXPECT_EQ(no_samples::waitingText(listener(false), {false, false, 0}),
              "waiting for the receiver to start: only the user in control can start it; paste the link with its "
              "token to take control");
    ClientStatus inControl = listener(false);
    inControl.inControl = true;
    inControl.running = true;
    inControl.state = ClientState::kStreaming;
    EXPECT_EQ(no_samples::waitingText(inControl, {true, false, 0}), "");
    ClientStatus connecting;
    connecting.state = ClientState::kConnecting;
    EXPECT_EQ(no_samples::waitingText(connecting, {false, false, 0}), "");
}

}  // namespace
