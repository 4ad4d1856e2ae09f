// `quorvan-net stream` against the simulator, as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carrier_scan.h"
#include "support/sim_client.h"
#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::readFile;
using tool_test::runTool;
using tool_test::ToolProcess;
using tool_test::ToolSimTest;

constexpr size_t kFrameBytes = 8;
// The simulator's largest packet: what one stream item may deliver beyond a cut.
constexpr size_t kPacketFrames = 16384;

using StreamTool = ToolSimTest;

std::vector<std::string> streamArgs(const std::string& link, std::vector<std::string> more) {
    std::vector<std::string> args = {"stream", link, "--serial", "SIM1A0001"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Replays an item file with `decode`; the recording must be the replay's beginning, and the
// replay may go on by at most the rest of the last item.
void expectReplayBeginsWith(const std::string& items, const std::string& recording, const std::string& replayPath) {
    const auto decoded = runTool({"decode", items, "-o", replayPath});
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
    const std::string replay = readFile(replayPath);
    const std::string samples = readFile(recording);
    ASSERT_GE(replay.size(), samples.size());
    EXPECT_LT(replay.size(), samples.size() + kPacketFrames * kFrameBytes);
    EXPECT_TRUE(replay.compare(0, samples.size(), samples) == 0) << "the replay differs from the recording";
}

// The strongest carrier's offset in frames [from, from + count) of a float32 recording.
double strongestOffset(const std::vector<float>& iq, size_t from, size_t count, double rate) {
    const spectrum::Spectrum s = spectrum::averaged(iq.data() + 2 * from, count, 4096, 8);
    const auto peaks = spectrum::strongestPeaks(s, rate, 1, 0);
    return peaks.empty() ? 0 : peaks[0].offsetHz;
}

TEST_F(StreamTool, ExactlyTheAskedFramesAndAnItemFileThatReplaysThemBitExactly) {
    startSim();
    const auto result =
        runTool(streamArgs(link(), {"--frames", "250000", "-o", file("out.f32"), "--items", file("out.items")}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // 250000 frames must give a file of exactly 2,000,000 bytes, and the item file must replay to
    // the same samples.
    EXPECT_EQ(readFile(file("out.f32")).size(), 250000 * kFrameBytes);
    EXPECT_THAT(result.err, HasSubstr("receiver SIM1A0001 of " + link() + "\n"));
    EXPECT_THAT(result.err, HasSubstr("\nstreaming | 2 MS/s at 100.000000 MHz"));
    EXPECT_THAT(tool_test::lastLine(result.err), ::testing::StartsWith("stopped"));
    EXPECT_THAT(tool_test::lastLine(result.err), HasSubstr("| 250000 frames in "));
    expectReplayBeginsWith(file("out.items"), file("out.f32"), file("replay.f32"));
}

TEST_F(StreamTool, SamplesGoToStandardOutputByDefault) {
    startSim();
    // With --margin 0 and no -o the samples go to the standard output: 5000 frames is 40000 bytes,
    // of which the first 4096 frames are analysed at 2 MS/s.
    const auto result = runTool(streamArgs(link(), {"--frames", "5000", "--margin", "0"}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(result.out.size(), 5000 * kFrameBytes);
    // The simulator's strongest tone sits 200 kHz above the default 100 MHz.
    EXPECT_NEAR(strongestOffset(tool_test::floatsOf(result.out), 0, 4096, 2e6), 200e3, 1e3);
}

TEST_F(StreamTool, SigmfRecordingHasDataAndAMetaFileThatDescribesIt) {
    startSim();
    // With --sigmf, -o names a base, and the tool writes rec.sigmf-data and rec.sigmf-meta.
    const auto result =
        runTool(streamArgs(link(), {"--frames", "100000", "--freq", "99.9M", "--sigmf", "-o", file("rec")}));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readFile(file("rec.sigmf-data")).size(), 100000 * kFrameBytes);
    const auto meta = protocol_test::parsed(readFile(file("rec.sigmf-meta")));
    const auto& global = quorvan_net::member(meta, "global");
    EXPECT_EQ(quorvan_net::stringMember(global, "core:datatype"), "cf32_le");
    EXPECT_EQ(quorvan_net::numberMember(global, "core:sample_rate"), 2e6);
    EXPECT_THAT(quorvan_net::stringMember(global, "core:description"), HasSubstr("SIM1A0001 (RSP1A)"));
    const auto& captures = quorvan_net::member(meta, "captures").items;
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(quorvan_net::numberMember(captures[0], "core:sample_start"), 0);
    EXPECT_EQ(quorvan_net::numberMember(captures[0], "core:frequency"), 99.9e6);
    EXPECT_FALSE(quorvan_net::stringMember(captures[0], "core:datetime").empty());
    // The annotations member must be an array.
    EXPECT_EQ(quorvan_net::member(meta, "annotations").kind, quorvan_net::JsonValue::kArray);
}

TEST_F(StreamTool, ControlLinesRetuneWhileStreamingAndStopEndsIt) {
    startSim();
    ToolProcess tool(streamArgs(link(), {"--control-stdin", "--status-json", "--sigmf", "-o", file("rec")}));
    ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();
    // Marked before the control lines are written, so the retune line found below belongs to this
    // tune.
    const size_t simSince = sim->mark();
    // The unknown command comes first and must be reported as a control_error. The tune after it
    // is still carried out, and its confirmation gives the frequency in Hz.
    tool.writeInput("bogus\ntune 100.1M\n");
    EXPECT_FALSE(tool.waitForErrorLine("\"control_error\":\"unknown command: bogus").empty());
    EXPECT_FALSE(tool.waitForErrorLine("{\"control\":\"tune 100100000\"}").empty());
    // The simulator says where in this user's stream the new tuning begins; the recording
    // must go on well past that point, however far the decoding lags behind the network.
    const std::string retuned = sim->waitForLine("retuned id=", simSince);
    const size_t at = retuned.find(" frames=");
    ASSERT_NE(at, std::string::npos) << retuned;
    EXPECT_NE(retuned.find(" rf=100100000 "), std::string::npos) << retuned;
    // The number begins 8 characters into " frames=", the length of that marker; stod stops at the
    // first character that is not part of a number.
    const double retuneFrame = std::stod(retuned.substr(at + 8));
    // Waits until the status counts more than three packets, 49152 frames, past the retune point.
    ASSERT_FALSE(tool.waitForErrorLine([&](const std::string& line) {
                         return quorvan_net::numberMember(tool_test::statusOf(line), "frames") >
                                retuneFrame + 3 * kPacketFrames;
                     }).empty())
        << tool.err();
    tool.writeInput("stop\n");
    ASSERT_EQ(tool.wait(), 0) << tool.err();

    const auto meta = protocol_test::parsed(readFile(file("rec.sigmf-meta")));
    const auto& captures = quorvan_net::member(meta, "captures").items;
    ASSERT_EQ(captures.size(), 2u) << readFile(file("rec.sigmf-meta"));
    EXPECT_EQ(quorvan_net::numberMember(captures[0], "core:frequency"), 100e6);
    EXPECT_EQ(quorvan_net::numberMember(captures[1], "core:frequency"), 100.1e6);
    // The capture begins where the server's confirmation arrived: within a packet of the
    // block that first carried the new tuning.
    const size_t boundary = size_t(quorvan_net::numberMember(captures[1], "core:sample_start"));
    EXPECT_NEAR(double(boundary), retuneFrame, double(kPacketFrames));
    // Keeps boundary - kPacketFrames from wrapping below zero as a size_t.
    ASSERT_GT(boundary, kPacketFrames);
    // The tone at 100.2 MHz moves from +200 kHz to +100 kHz.
    const std::vector<float> iq = tool_test::floatsOf(readFile(file("rec.sigmf-data")));
    // The second window starts one packet past the boundary and reads 4096 frames, so it ends
    // inside the two packets after the boundary.
    ASSERT_GT(iq.size() / 2, boundary + 2 * kPacketFrames);
    // One window lies a packet before the boundary and one a packet after it, each 4096 frames
    // long.
    EXPECT_NEAR(strongestOffset(iq, boundary - kPacketFrames, 4096, 2e6), 200e3, 1e3);
    EXPECT_NEAR(strongestOffset(iq, boundary + kPacketFrames, 4096, 2e6), 100e3, 1e3);
}

TEST_F(StreamTool, SigtermStopsCleanlyWithCompleteFiles) {
    startSim();
    ToolProcess tool(streamArgs(link(), {"--status-json", "--sigmf", "-o", file("rec"), "--items", file("rec.items")}));
    ASSERT_FALSE(tool.waitForErrorLine(tool_test::isStreamingWithFrames).empty()) << tool.err();
    tool.signal(SIGTERM);
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    // The last error line is the final status. Its frame count must match the data file's size,
    // and the item file must replay to the same samples.
    const auto last = tool_test::statusOf(tool_test::lastLine(tool.err()));
    EXPECT_TRUE(quorvan_net::flagMember(last, "final"));
    const double frames = quorvan_net::numberMember(last, "frames");
    ASSERT_GT(frames, 0);
    EXPECT_EQ(readFile(file("rec.sigmf-data")).size(), size_t(frames) * kFrameBytes);
    const auto meta = protocol_test::parsed(readFile(file("rec.sigmf-meta")));
    EXPECT_EQ(quorvan_net::member(meta, "captures").items.size(), 1u);
    expectReplayBeginsWith(file("rec.items"), file("rec.sigmf-data"), file("replay.f32"));
    // The session said goodbye: the simulator saw the receiver released, not a dropped line.
    EXPECT_FALSE(sim->waitForLine("disconnect").empty());
}

TEST_F(StreamTool, TheTokenAppearsInNoOutputFileOrProcessArgument) {
    const std::string token = "tok-7f3a-SECRET";
    startSim({"--no-tls", "--token", token});
    // link(false, token) carries the token, which the simulator requires before it grants control.
    ToolProcess tool(streamArgs(link(false, token), {"-o", file("rec"), "--sigmf", "--items", file("rec.items")}));
    // The token grants control: proof that it reached the server.
    ASSERT_FALSE(tool.waitForErrorLine("in control").empty()) << tool.err();
    // Read from /proc while the tool runs. The arguments hold the serial, which shows the right
    // process was read, but they must not hold the token.
    const std::string arguments = readFile("/proc/" + std::to_string(tool.pid()) + "/cmdline");
    EXPECT_THAT(arguments, HasSubstr("SIM1A0001"));
    EXPECT_EQ(arguments.find(token), std::string::npos);
    // A stop before the first sample would be a failure: samples first.
    ASSERT_FALSE(tool.waitForErrorLine([](const std::string& line) {
                         return line.rfind("streaming", 0) == 0 && line.find("| 0 frames") == std::string::npos;
                     }).empty())
        << tool.err();
    tool.signal(SIGINT);
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    // The error output does show the link, in its form without the token.
    EXPECT_THAT(tool.err(), HasSubstr(link()));
    // The token must appear in none of the standard output, the error output, the SigMF data, the
    // meta data or the item file.
    for (const std::string& text : {tool.out(), tool.err(), readFile(file("rec.sigmf-data")),
                                    readFile(file("rec.sigmf-meta")), readFile(file("rec.items"))})
        EXPECT_EQ(text.find(token), std::string::npos);
}

TEST_F(StreamTool, AnUnknownSerialIsRefusedWithTheServersSerials) {
    startSim();
    // An unknown serial ends with status 2, and the message lists the serials the server has.
    const auto result = runTool({"stream", link(), "--serial", "NOPE", "--frames", "10"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("no receiver NOPE on this server (it has: SIM1A0001, SIMDUO001, SIMRTL001"));
}

TEST_F(StreamTool, WhatTheServerCannotDoIsRefusedBeforeStreaming) {
    // --no-channels makes the simulator offer no narrow channels. Each request the server or the
    // receiver cannot meet must be refused with status 2.
    startSim({"--no-tls", "--no-channels"});
    const auto narrow = runTool(streamArgs(link(), {"--narrow", "48k", "--frames", "10"}));
    EXPECT_EQ(narrow.exitStatus, 2);
    EXPECT_THAT(narrow.err, HasSubstr("does not offer narrow channels"));
    const auto tuner = runTool(streamArgs(link(), {"--tuner", "2", "--frames", "10"}));
    EXPECT_EQ(tuner.exitStatus, 2);
    EXPECT_THAT(tuner.err, HasSubstr("SIM1A0001 has one tuner only"));
    const auto rate = runTool(streamArgs(link(), {"--rate", "12M", "--frames", "10"}));
    EXPECT_EQ(rate.exitStatus, 2);
    EXPECT_THAT(rate.err, HasSubstr("--rate 12M: SIM1A0001 offers 2M, 4M, 6M, 8M, 10M\n"));
}

TEST_F(StreamTool, AReceiverFailureEndsWithItsMessage) {
    startSim();
    ToolProcess tool(streamArgs(link(), {"-o", file("rec.f32")}));
    ASSERT_FALSE(tool.waitForErrorLine("streaming |").empty()) << tool.err();
    ASSERT_EQ(sim->command("unplug SIM1A0001"), "ok unplug SIM1A0001");
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_THAT(tool.err(), HasSubstr("failed: "));
    EXPECT_THAT(tool.err(), HasSubstr("unplugged"));
}

TEST_F(StreamTool, AnUntrustedCertificateEndsBeforeStreamingWithItsFingerprint) {
    startSim({});
    // The simulator's certificate is not trusted, so the run ends with status 3, prints the
    // fingerprint and never creates the output file. The second run pins that fingerprint and
    // streams 1000 frames.
    const auto result = runTool(streamArgs(link(true), {"--frames", "10", "-o", file("never.f32")}));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, HasSubstr("\nfingerprint: " + sim->fingerprint() + "\n"));
    EXPECT_FALSE(std::filesystem::exists(file("never.f32")));

    const auto pinned =
        runTool(streamArgs(link(true), {"--frames", "1000", "--pin", sim->fingerprint(), "-o", file("tls.f32")}));
    ASSERT_EQ(pinned.exitStatus, 0) << pinned.err;
    EXPECT_EQ(readFile(file("tls.f32")).size(), 1000 * kFrameBytes);
}

// rfind from position 0 matches only at the start, so this counts the lines that begin with the
// prefix.
size_t linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The stream goes on on the probe's WebSocket: the server sees one connection and one
// greeting, also when its description names another endpoint than the one tried first.
TEST_F(StreamTool, TheStreamGoesOnOnTheProbesConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        bool secure;
    };
    // The cases are a plain connection, TLS with the fingerprint pinned, and a server whose
    // description names the WebSocket path /elsewhere/iq.
    const Case cases[] = {
        {"plain", {"--no-tls"}, false},
        {"TLS", {}, true},
        {"another endpoint", {"--no-tls", "--ws", "/elsewhere/iq"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSim(c.simArgs);
        std::vector<std::string> more = {"--frames", "1000", "-o", file("one.f32")};
        if (c.secure) more.insert(more.end(), {"--pin", sim->fingerprint()});
        const auto result = runTool(streamArgs(link(c.secure), more));
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(readFile(file("one.f32")).size(), 1000 * kFrameBytes);
        const std::vector<std::string> events = sim->lines();
        // Exactly one "connect" line and one "hello" line per case: the probe's connection also
        // carried the stream.
        EXPECT_EQ(linesStartingWith(events, "connect "), 1u);
        EXPECT_EQ(linesStartingWith(events, "hello "), 1u);
        // Stopped and reset so that the next case counts lines on a fresh simulator.
        EXPECT_TRUE(sim->stop());
        sim.reset();
    }
}

TEST_F(StreamTool, AFullServerIsWaitedFor) {
    // With room for one user, the greeted occupant fills the server before the tool connects.
    startSim({"--no-tls", "--max-users", "1"});
    auto occupant = std::make_unique<sim_test::SimClient>(sim->port());
    occupant->greet();
    ToolProcess tool(streamArgs(link(), {"--frames", "20000", "--status-json", "-o", file("rec.f32")}));
    ASSERT_FALSE(tool.waitForErrorLine("The server is full: ").empty()) << tool.err();
    // The line saying the server is full must also say that the tool is waiting.
    EXPECT_THAT(tool.waitForErrorLine("The server is full: "), HasSubstr("waiting"));
    // Dropping the occupant frees its place, so the tool's next attempt can get in.
    occupant.reset();
    // The next attempt comes about 15 s after the refusal.
    ASSERT_EQ(tool.wait(60000), 0) << tool.err();
    EXPECT_EQ(readFile(file("rec.f32")).size(), 20000 * kFrameBytes);
}

TEST(StreamToolUsage, UsageErrorsExitWithTwo) {
    // Each argument list must end with status 2 and print the usage text; args.back() identifies
    // the row in a failure message.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"stream"},
                                                 {"stream", "http://h"},
                                                 {"stream", "http://h", "--serial", "S", "--margin", "5"},
                                                 {"stream", "http://h", "--serial", "S", "--sigmf"},
                                                 {"stream", "http://h", "--serial", "S", "--stall-timeout", "0"},
                                                 {"stream", "http://h", "--serial", "S", "--stall-timeout", "-3"},
                                                 {"stream", "http://h", "--serial", "S", "--stall-timeout", "soon"},
                                                 {"stream", "http://h", "--serial", "S", "--reconnect", "yes"}}) {
        const auto result = runTool(args);
        EXPECT_EQ(result.exitStatus, 2) << args.back();
        EXPECT_THAT(result.err, HasSubstr("usage: quorvan-net stream"));
    }
}

}  // namespace
