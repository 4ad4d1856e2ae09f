// `quorvan-net stream` and the server's timeline: a stalled receiver is a gap in the status,
// in the SigMF annotations and (filled) in the recording; a stop never waits for an output
// nobody reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/poll_until.h"
#include "stream/item_file.h"
#include "stream/stream_packet.h"
#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::readFile;
using tool_test::ToolProcess;
using tool_test::ToolSimTest;
using namespace std::chrono;

constexpr size_t kFrameBytes = 8;
constexpr double kRate = 2e6;
constexpr int kStallMs = 500;
// 2,000,000 frames per second for 500 ms is 1,000,000 frames.
const double kStallFrames = kRate * kStallMs / 1000;

using StreamTimelineTool = ToolSimTest;

std::vector<std::string> streamArgs(const std::string& link, std::vector<std::string> more) {
    // Every run here adds --status-json, because the tests read their numbers from the JSON status
    // lines.
    std::vector<std::string> args = {"stream", link, "--serial", "SIM1A0001", "--status-json"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The server's timeline the recorded items cover: from the first packet's first sample to
// the end of the last one, in frames; and the frames of the last packet.
struct Span {
    double frames = 0;
    double lastPacketFrames = 0;
};

// Timestamps are nanoseconds: a packet ends at its timestamp plus frames * 1e9 / kRate, so 16384
// frames at 2 MS/s last 8,192,000 ns. A format item resets the parse state for the packets after
// it, and only full-band packets count. With no packets, both ends stay 0 and the span is 0
// frames.
Span timelineOf(const std::string& itemsPath) {
    std::ifstream in(itemsPath, std::ios::binary);
    quorvan_net::ItemFileReader reader(in);
    quorvan_net::StreamItem item;
    quorvan_net::StreamState state;
    quorvan_net::resetStreamState(state);
    int64_t first = 0, end = 0;
    bool any = false;
    Span span;
    while (reader.next(item) == quorvan_net::ItemFileReader::Status::kItem) {
        if (item.kind == quorvan_net::StreamItem::Kind::kFullBandFormat) quorvan_net::resetStreamState(state);
        if (item.kind != quorvan_net::StreamItem::Kind::kFullBandPacket) continue;
        quorvan_net::PacketHeader h;
        std::string reason;
        // A header that does not parse fails the test with its reason, and the loop goes on to the
        // next item.
        EXPECT_TRUE(quorvan_net::parsePacketHeader(state, item.bytes.data(), item.bytes.size(), h, reason)) << reason;
        if (!any) first = h.timestamp;
        any = true;
        // The header's sample count is halved into frames.
        span.lastPacketFrames = h.sampleCount / 2;
        end = h.timestamp + int64_t(span.lastPacketFrames * 1e9 / kRate);
    }
    span.frames = double(end - first) * kRate / 1e9;
    return span;
}

// Looks only at annotations labelled "gap". It adds each one's core:sample_count to `filled`,
// which the caller must zero first, and returns the largest quorvan:lost_frames, or 0 when there
// is no gap.
double largestGapAnnotation(const quorvan_net::JsonValue& meta, double& filled) {
    double largest = 0;
    for (const auto& a : quorvan_net::member(meta, "annotations").items) {
        if (quorvan_net::stringMember(a, "core:label") != "gap") continue;
        const double lost = quorvan_net::numberMember(a, "quorvan:lost_frames");
        filled += quorvan_net::numberMember(a, "core:sample_count");
        if (lost > largest) largest = lost;
    }
    return largest;
}

TEST_F(StreamTimelineTool, AStalledReceiverIsAGapInTheStatusTheAnnotationsAndAFilledRecording) {
    startSim();
    ToolProcess tool(streamArgs(link(), {"--control-stdin", "--sigmf", "--fill-gaps", "-o", file("rec"), "--items",
                                         file("rec.items")}));
    ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();
    // Marks the simulator's log before the stall, so only a stall line from this command satisfies
    // the wait.
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command("stall " + std::to_string(kStallMs)), "ok stall " + std::to_string(kStallMs));
    ASSERT_FALSE(sim->waitForLine("stall ms=", since).empty());
    // On a loaded machine the simulator may fall behind and skip a little before the stall
    // does: the stall's own gap is the one that lasts most of its time.
    const std::string gapLine = tool.waitForErrorLine([](const std::string& line) {
        // 0.45 s sits just under the 0.5 s stall.
        return quorvan_net::numberMember(tool_test::statusOf(line), "lost_seconds") > 0.45;
    });
    ASSERT_FALSE(gapLine.empty()) << "no status line ever reported a gap:\n" << tool.err();
    tool.writeInput("stop\n");
    ASSERT_EQ(tool.wait(), 0) << tool.err();

    const auto last = tool_test::statusOf(tool_test::lastLine(tool.err()));
    const double lost = quorvan_net::numberMember(last, "lost_frames");
    // The lost frames must be at least 90% of the stall's 1,000,000 frames and less than five
    // times that.
    EXPECT_GE(lost, kStallFrames * 0.9) << tool_test::lastLine(tool.err());
    EXPECT_LT(lost, kStallFrames * 5) << tool_test::lastLine(tool.err());
    EXPECT_GT(quorvan_net::numberMember(last, "lost_seconds"), 0.45);

    const auto meta = protocol_test::parsed(readFile(file("rec.sigmf-meta")));
    double filled = 0;
    // The largest gap must lie within 20% of 1,000,000 frames.
    EXPECT_NEAR(largestGapAnnotation(meta, filled), kStallFrames, kStallFrames * 0.2) << readFile(file("rec.sigmf-meta"));
    // With --fill-gaps, the gap annotations' sample counts must add up exactly to the final
    // status's lost frames.
    EXPECT_EQ(filled, lost) << "every lost frame is filled";

    // Delivered plus filled frames cover the server's timeline.
    const double recorded = double(readFile(file("rec.sigmf-data")).size() / kFrameBytes);
    EXPECT_EQ(recorded, quorvan_net::numberMember(last, "frames"));
    const Span span = timelineOf(file("rec.items"));
    // There are 16 frames of slack each way, and the lower bound also allows the last packet's
    // frames to be absent from the recording.
    EXPECT_LE(recorded, span.frames + 16) << "the recording is longer than the server's timeline";
    EXPECT_GE(recorded, span.frames - span.lastPacketFrames - 16) << "the recording is shorter than the timeline";
}

TEST_F(StreamTimelineTool, CtrlCEndsAtOnceWhileTheOutputIsAPipeNobodyReads) {
    startSim();
    const std::string fifo = file("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open and never read: the tool's writes fill the pipe, then block.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ToolProcess tool(streamArgs(link(), {}), fifo);
    // F_GETPIPE_SZ gives the pipe's capacity in bytes; the pipe counts as full once FIONREAD
    // reports a fill within 4096 bytes of it.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    const bool full = test_common::pollUntil(
        [&] {
            int queued = 0;
            return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity - 4096;
        },
        test_common::deadlineIn(seconds(20)));
    ASSERT_TRUE(full) << "the tool never filled the pipe:\n" << tool.err();
    ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();

    // Times the span from SIGINT to the tool's end; the wait allows 20 s, but the test requires
    // less than 5 s.
    const auto asked = steady_clock::now();
    tool.signal(SIGINT);
    const int status = tool.wait(20000);
    const double took = duration<double>(steady_clock::now() - asked).count();
    ::close(reader);
    std::printf("the tool ended %.3f s after Ctrl-C\n", took);
    EXPECT_EQ(status, 0) << tool.err();
    EXPECT_LT(took, 5.0) << "Ctrl-C waited for the blocked output";
    // Ending on a blocked output, the tool must report how much it could not write.
    EXPECT_THAT(tool.err(), HasSubstr("could not write "));
    EXPECT_THAT(tool.err(), HasSubstr(" of samples: the output was blocked"));
}

}  // namespace
