// The stream command's files: raw float32 I/Q, SigMF recordings and item files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "protocol/json_value.h"
#include "protocol/parsed_json.h"
#include "sample_format.h"
#include "stream/item_file.h"
#include "stream_command/stream_output.h"
#include "support/tool_process.h"

namespace {

using quorvan_net::JsonValue;
using stream_output::Segment;
using test_common::TempDir;

// Interleaved I/Q floats, two per frame, counting up from start: ramp(2, 10) gives 10, 11, 12, 13,
// so every value is distinct and a written copy can be checked with memcmp.
std::vector<float> ramp(size_t frames, float start) {
    std::vector<float> v(2 * frames);
    for (size_t i = 0; i < v.size(); ++i) v[i] = start + float(i);
    return v;
}

// Reads the bytes back as host-order floats; any trailing bytes short of a whole float are
// dropped.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

using protocol_test::parsed;

// Four pieces of 5 frames against a limit of 12: the first two write 10 frames, the third writes
// only 2 of its 5 to reach 12, and the fourth is dropped whole, so limitReached is true only
// before piece 3 and the file holds the first 12 frames at 8 bytes each.
TEST(StreamOutput, TheFrameLimitCutsTheLastPieceAndDropsTheRest) {
    TempDir dir;
    stream_output::SampleWriter writer;
    std::string error;
    // false opens a plain raw file at exactly this path, with no SigMF meta.
    ASSERT_TRUE(writer.open(dir.file("out.f32"), false, error)) << error;
    writer.setFrameLimit(12);
    writer.setTuning(2e6, 100e6);
    std::vector<float> all;
    for (int piece = 0; piece < 4; ++piece) {
        const std::vector<float> samples = ramp(5, float(100 * piece));
        all.insert(all.end(), samples.begin(), samples.end());
        EXPECT_EQ(writer.limitReached(), piece == 3);
        writer.write(samples.data(), 5);
    }
    EXPECT_EQ(writer.frames(), 12u);
    EXPECT_TRUE(writer.limitReached());
    ASSERT_TRUE(writer.finish(error)) << error;
    const std::string bytes = tool_test::readFile(dir.file("out.f32"));
    ASSERT_EQ(bytes.size(), 12u * 8);
    EXPECT_EQ(0, std::memcmp(bytes.data(), all.data(), bytes.size()));
}

// Writes of 100 then 50 frames at one tuning share segment 0; the frequency and then the rate
// change before any new samples, giving one segment at 150 with the last values; the change to
// 99e6 starts segment 2 at 150 + 30 = 180; 200 frames in all make 1600 bytes.
TEST(StreamOutput, SegmentsBeginWhereTheTuningChangesAndNeverHoldNothing) {
    TempDir dir;
    stream_output::SampleWriter writer;
    std::string error;
    // true turns the base "rec" into rec.sigmf-data and rec.sigmf-meta.
    ASSERT_TRUE(writer.open(dir.file("rec"), true, error)) << error;
    const std::vector<float> samples = ramp(100, 0);
    writer.setTuning(2e6, 100e6);
    writer.write(samples.data(), 100);
    writer.setTuning(2e6, 100e6);  // unchanged: no new segment
    writer.write(samples.data(), 50);
    writer.setTuning(2e6, 101e6);  // changed twice before the next samples: one segment
    writer.setTuning(250e3, 101e6);
    writer.write(samples.data(), 30);
    writer.setTuning(2e6, 99e6);
    writer.write(samples.data(), 20);
    ASSERT_EQ(writer.segments().size(), 3u);
    EXPECT_EQ(writer.segments()[0].sampleStart, 0u);
    EXPECT_EQ(writer.segments()[1].sampleStart, 150u);
    EXPECT_EQ(writer.segments()[1].rate, 250e3);
    EXPECT_EQ(writer.segments()[1].frequency, 101e6);
    EXPECT_EQ(writer.segments()[2].sampleStart, 180u);
    ASSERT_TRUE(writer.finish(error)) << error;
    EXPECT_EQ(writer.dataPath(), dir.file("rec.sigmf-data"));
    EXPECT_EQ(tool_test::readFile(dir.file("rec.sigmf-data")).size(), 200u * 8);
    const JsonValue meta = parsed(tool_test::readFile(dir.file("rec.sigmf-meta")));
    // The meta holds one capture per segment.
    EXPECT_EQ(quorvan_net::member(meta, "captures").items.size(), 3u);
}

// One gap between two writes of 100 frames at 1000 S/s; lost is the server's count, which also
// sets the gap's seconds as lost / 1000.
struct GapCase {
    const char* name;
    bool fill;
    uint64_t lost;
    uint64_t limit;          // frame limit, 0: none
    uint64_t filled;         // zeros written for the gap
    const char* commentEnd;  // how the annotation's comment ends
};

// At 1000 S/s the largest fill of one gap is 60000 frames.
const GapCase kGapCases[] = {
    {"noted only", false, 500, 0, 0, "lost on the server's side"},
    {"filled", true, 500, 0, 500, "filled with zeros"},
    {"filled up to the cap", true, 90000, 0, 60000, "of which only the first 60000 are filled with zeros"},
    {"filled up to the frame limit", true, 500, 300, 200, "of which only the first 200 are filled with zeros"},
};

// The file length is the frame limit when there is one, else 200 plus the zeros: "filled up to the
// cap" gives 100 + 60000 + 100 frames, while "filled up to the frame limit" stops at 300 after 200
// zeros and drops the second write.
TEST(StreamOutput, AGapIsAnAnnotationWhereItFallsAndMayBeFilledWithZeros) {
    for (const GapCase& c : kGapCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        stream_output::SampleWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(dir.file("rec"), true, error)) << error;
        // Without setGapFill a gap is only annotated and writes no zeros.
        if (c.fill) writer.setGapFill(1000, stream_output::SampleWriter::kFillBudgetSeconds);
        writer.setFrameLimit(c.limit);
        writer.setTuning(1000, 100e6);
        const std::vector<float> samples = ramp(100, 1);
        writer.write(samples.data(), 100);
        writer.gap(c.lost, double(c.lost) / 1000);
        writer.write(samples.data(), 100);
        ASSERT_TRUE(writer.finish(error)) << error;

        const uint64_t total = c.limit ? c.limit : 200 + c.filled;
        const std::vector<float> iq = floatsOf(tool_test::readFile(dir.file("rec.sigmf-data")));
        ASSERT_EQ(iq.size(), 2 * total);
        // The zeros begin at float 200, which is frame 100, right after the first write.
        for (uint64_t i = 0; i < 2 * c.filled; ++i) ASSERT_EQ(iq[200 + i], 0.0f) << "value " << i;
        if (!c.limit) {
            // With no limit the second write follows the zeros unchanged, starting with
            // samples[0].
            EXPECT_EQ(iq[200 + 2 * c.filled], samples[0]) << "the samples go on after the zeros";
        }

        const JsonValue meta = parsed(tool_test::readFile(dir.file("rec.sigmf-meta")));
        const auto& annotations = quorvan_net::member(meta, "annotations").items;
        ASSERT_EQ(annotations.size(), 1u);
        const JsonValue& a = annotations[0];
        // The annotation starts where the gap fell, frame 100, and spans the zeros written, so a
        // gap that is only noted has a count of 0.
        EXPECT_EQ(quorvan_net::numberMember(a, "core:sample_start"), 100);
        EXPECT_EQ(quorvan_net::numberMember(a, "core:sample_count"), double(c.filled));
        EXPECT_EQ(quorvan_net::stringMember(a, "core:label"), "gap");
        EXPECT_EQ(quorvan_net::numberMember(a, "quorvan:lost_frames"), double(c.lost));
        EXPECT_DOUBLE_EQ(quorvan_net::numberMember(a, "quorvan:lost_seconds"), double(c.lost) / 1000);
        EXPECT_THAT(quorvan_net::stringMember(a, "core:comment"), ::testing::EndsWith(c.commentEnd));
        // The quorvan: fields of the annotation need the extension listed once in the global
        // object.
        const auto& extensions = quorvan_net::member(quorvan_net::member(meta, "global"), "core:extensions").items;
        ASSERT_EQ(extensions.size(), 1u) << "the annotation's own fields are declared";
        EXPECT_EQ(quorvan_net::stringMember(extensions[0], "name"), "quorvan");
    }
}

// The zeros stand for the gap's time at the rate asked for, whatever rate the server counted
// its frames at; no gap fills more than a minute, and no run more than its budget.
TEST(StreamOutput, FillsAreCountedAtTheRateAskedForAndCapped) {
    // gaps holds the server's lost frames and the lost seconds; filled holds the zeros expected at
    // 1000 S/s. The cases show that fills come from seconds times the asked rate (2e18 server
    // frames over 0.5 s fill 500), that one gap fills at most 60000, that negative or NaN seconds
    // fill nothing, that a 0.5 s budget gives 300, then the remaining 200, then 0, and that
    // stopFilling before any gap leaves every fill at 0.
    const struct {
        const char* name;
        double budgetSeconds;
        std::vector<std::pair<uint64_t, double>> gaps;  // lost frames as the server counts them, seconds
        std::vector<uint64_t> filled;                    // zeros written for each, at 1000 S/s
        bool stopFirst;
    } cases[] = {
        {"the server's frames do not count", 600, {{2000000000000000000, 0.5}}, {500}, false},
        {"a gap of the largest seconds", 600, {{1, 1e300}}, {60000}, false},
        {"nonsense seconds", 600, {{5, -1}, {5, std::numeric_limits<double>::quiet_NaN()}}, {0, 0}, false},
        {"the budget of the run", 0.5, {{1, 0.3}, {1, 0.3}, {1, 0.3}}, {300, 200, 0}, false},
        {"stopped", 600, {{1, 0.3}}, {0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        stream_output::SampleWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(dir.file("out.f32"), false, error)) << error;
        // The raw file gets no tuning here; the fill rate comes from setGapFill alone.
        writer.setGapFill(1000, c.budgetSeconds);
        if (c.stopFirst) writer.stopFilling();
        uint64_t total = 0;
        for (const auto& g : c.gaps) writer.gap(g.first, g.second);
        // Every gap is listed even when it filled nothing.
        ASSERT_EQ(writer.gaps().size(), c.filled.size());
        for (size_t i = 0; i < c.filled.size(); ++i) {
            EXPECT_EQ(writer.gaps()[i].filledFrames, c.filled[i]) << "gap " << i;
            EXPECT_EQ(writer.gaps()[i].lostFrames, c.gaps[i].first) << "gap " << i;
            total += c.filled[i];
        }
        // No samples are written, so frames counts only the zeros, and the file holds 8 bytes per
        // frame.
        EXPECT_EQ(writer.frames(), total);
        ASSERT_TRUE(writer.finish(error)) << error;
        EXPECT_EQ(tool_test::readFile(dir.file("out.f32")).size(), total * 8);
    }
}

// kMostGapMarks + 3 gaps of 7 frames: only the first kMostGapMarks are listed and annotated, and
// the other 3 are summed as 3 unlisted gaps of 21 frames.
TEST(StreamOutput, GapsBeyondTheListAreCountedInTheMetaFile) {
    TempDir dir;
    stream_output::SampleWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(dir.file("rec"), true, error)) << error;
    writer.setTuning(1000, 100e6);
    const size_t extra = 3;
    for (size_t i = 0; i < stream_output::SampleWriter::kMostGapMarks + extra; ++i) writer.gap(7, 0.007);
    EXPECT_EQ(writer.gaps().size(), stream_output::SampleWriter::kMostGapMarks);
    EXPECT_EQ(writer.unlistedGaps().gaps, extra);
    EXPECT_EQ(writer.unlistedGaps().lostFrames, 7 * extra);
    ASSERT_TRUE(writer.finish(error)) << error;
    // Our own file, larger than any server message.
    const JsonValue meta = parsed(tool_test::readFile(dir.file("rec.sigmf-meta")), {1u << 20, 1u << 16});
    const JsonValue& global = quorvan_net::member(meta, "global");
    // gap_count counts every gap, listed or not.
    EXPECT_EQ(quorvan_net::numberMember(global, "quorvan:gap_count"),
              double(stream_output::SampleWriter::kMostGapMarks + extra));
    EXPECT_EQ(quorvan_net::numberMember(global, "quorvan:unlisted_gaps"), double(extra));
    EXPECT_EQ(quorvan_net::numberMember(global, "quorvan:unlisted_lost_frames"), double(7 * extra));
    EXPECT_EQ(quorvan_net::member(meta, "annotations").items.size(), stream_output::SampleWriter::kMostGapMarks);
}

// Frames, filled zeros, the frame limit and the SigMF datatype all follow the format; a
// zero is 128 in cu8.
TEST(StreamOutput, EveryFormatCountsItsOwnFrameSize) {
    // zeroFrame is one frame's bytes for a zero sample, so its size is the frame size: 8 for cf32,
    // 4 for cs16, 2 for cu8.
    const struct {
        sample_format::Format format;
        const char* datatype;
        std::vector<uint8_t> zeroFrame;
    } table[] = {
        {sample_format::Format::kCf32, "cf32_le", std::vector<uint8_t>(8, 0)},
        {sample_format::Format::kCs16, "ci16_le", std::vector<uint8_t>(4, 0)},
        {sample_format::Format::kCu8, "cu8", {128, 128}},
    };
    std::vector<float> samples(2 * 50);
    // Values run from -1 to 1 in steps of 0.25, (i % 9) / 4 - 1, so the conversion of each format
    // is exercised over the full scale.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 9) / 4.0f - 1.0f;
    for (const auto& t : table) {
        SCOPED_TRACE(t.datatype);
        TempDir dir;
        stream_output::SampleWriter writer;
        writer.setFormat(t.format);
        std::string error;
        ASSERT_TRUE(writer.open(dir.file("rec"), true, error)) << error;
        writer.setGapFill(1000, stream_output::SampleWriter::kFillBudgetSeconds);
        // A limit of 120 takes 50 frames, then 30 zeros, then only 40 of the second 50.
        writer.setFrameLimit(120);
        writer.setTuning(1000, 100e6);
        writer.write(samples.data(), 50);
        writer.gap(30, 0.03);
        writer.write(samples.data(), 50);
        EXPECT_TRUE(writer.limitReached());
        EXPECT_EQ(writer.frames(), 120u);
        ASSERT_TRUE(writer.finish(error)) << error;

        // The expected bytes come from sample_format::convert on the same floats, so the writer
        // must encode exactly as that function does.
        const size_t frameBytes = t.zeroFrame.size();
        // samples holds 100 floats, 50 frames, so part holds 50 frames of frameBytes each.
        std::vector<uint8_t> part(samples.size() * frameBytes / 2);
        sample_format::convert(t.format, samples.data(), samples.size(), part.data());
        std::string expected(part.begin(), part.end());
        for (int i = 0; i < 30; ++i) expected.append(t.zeroFrame.begin(), t.zeroFrame.end());
        // Only the first 40 frames of the second write fit under the limit.
        expected.append(part.begin(), part.begin() + 40 * static_cast<std::ptrdiff_t>(frameBytes));
        EXPECT_TRUE(tool_test::readFile(dir.file("rec.sigmf-data")) == expected);

        const JsonValue meta = parsed(tool_test::readFile(dir.file("rec.sigmf-meta")));
        EXPECT_EQ(quorvan_net::stringMember(quorvan_net::member(meta, "global"), "core:datatype"), t.datatype);
    }
}

// Gaps at 1000 and 6000 and the rate change at 4000 must come out sorted by start, not grouped by
// kind.
TEST(StreamOutput, GapAndRateAnnotationsComeInTheOrderOfTheirStart) {
    const std::vector<Segment> segments = {{0, 2e6, 100e6, "2026-12-13T18:57:38.123Z"},
                                           {4000, 250e3, 100e6, "2026-12-13T18:57:39.000Z"}};
    const std::vector<stream_output::GapMark> gaps = {{1000, 20, 0.00001, 0}, {6000, 7, 0.000028, 7}};
    const JsonValue meta = parsed(stream_output::sigmfMeta(segments, 7000, "", gaps));
    const auto& annotations = quorvan_net::member(meta, "annotations").items;
    ASSERT_EQ(annotations.size(), 3u);
    EXPECT_EQ(quorvan_net::numberMember(annotations[0], "core:sample_start"), 1000);
    EXPECT_EQ(quorvan_net::numberMember(annotations[1], "core:sample_start"), 4000);
    EXPECT_EQ(quorvan_net::numberMember(annotations[2], "core:sample_start"), 6000);
    // The lost time is printed with three decimals, so a very short gap shows as 0.000 s.
    EXPECT_EQ(quorvan_net::stringMember(annotations[0], "core:comment"), "20 frames (0.000 s) lost on the server's side");
}

// The global rate and datatype come from the first segment and the cf32 default; each segment
// becomes a capture with its start, frequency and time; only the segment whose rate differs from
// the global one is annotated, counting up to the next segment: 5000 - 4000 = 1000.
TEST(StreamOutput, SigmfMetaHoldsTheCoreFieldsAndNamesRateChanges) {
    const std::vector<Segment> segments = {{0, 2e6, 100e6, "2026-12-13T18:57:38.123Z"},
                                           {4000, 250e3, 100.5e6, "2026-12-13T18:57:39.000Z"},
                                           {5000, 2e6, 99.5e6, "2026-12-13T18:57:40.500Z"}};
    const JsonValue meta = parsed(stream_output::sigmfMeta(segments, 7000, "SIM1A0001 (RSP1A)"));
    const JsonValue& global = quorvan_net::member(meta, "global");
    EXPECT_EQ(quorvan_net::stringMember(global, "core:datatype"), "cf32_le");
    EXPECT_EQ(quorvan_net::numberMember(global, "core:sample_rate"), 2e6);
    EXPECT_THAT(quorvan_net::stringMember(global, "core:version"), ::testing::StartsWith("1."));
    EXPECT_EQ(quorvan_net::stringMember(global, "core:description"), "SIM1A0001 (RSP1A)");
    const JsonValue& captures = quorvan_net::member(meta, "captures");
    ASSERT_EQ(captures.items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(quorvan_net::numberMember(captures.items[i], "core:sample_start"), double(segments[i].sampleStart));
        EXPECT_EQ(quorvan_net::numberMember(captures.items[i], "core:frequency"), segments[i].frequency);
        EXPECT_EQ(quorvan_net::stringMember(captures.items[i], "core:datetime"), segments[i].datetime);
    }
    const JsonValue& annotations = quorvan_net::member(meta, "annotations");
    ASSERT_EQ(annotations.kind, JsonValue::kArray);
    ASSERT_EQ(annotations.items.size(), 1u);
    EXPECT_EQ(quorvan_net::numberMember(annotations.items[0], "core:sample_start"), 4000);
    EXPECT_EQ(quorvan_net::numberMember(annotations.items[0], "core:sample_count"), 1000);
    EXPECT_EQ(quorvan_net::stringMember(annotations.items[0], "core:comment"), "sample rate 250000 S/s");
}

// With no segments and no frames, captures and annotations are still JSON arrays, not missing
// members.
TEST(StreamOutput, AnEmptyRecordingStillHasAValidMeta) {
    const JsonValue meta = parsed(stream_output::sigmfMeta({}, 0, ""));
    EXPECT_EQ(quorvan_net::member(meta, "captures").kind, JsonValue::kArray);
    EXPECT_EQ(quorvan_net::member(meta, "annotations").kind, JsonValue::kArray);
}

// Only the shape of the time is checked, not that it is the current time.
TEST(StreamOutput, TimesAreUtcIso8601WithMilliseconds) {
    const std::string now = stream_output::utcNow();
    EXPECT_THAT(now, ::testing::MatchesRegex(
                         "20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9][0-9][0-9]Z"));
}

// A trailing .sigmf-data, .sigmf-meta or .sigmf is stripped to give the base; other extensions, or
// those suffixes not at the end, are kept as they are.
TEST(StreamOutput, SigmfNamesComeFromTheGivenFile) {
    const std::pair<const char*, const char*> rows[] = {
        {"rec", "rec"},
        {"rec.sigmf-data", "rec"},
        {"rec.sigmf-meta", "rec"},
        {"dir/rec.sigmf", "dir/rec"},
        {"rec.f32", "rec.f32"},
        {"rec.sigmf-data.x", "rec.sigmf-data.x"},
    };
    for (const auto& row : rows) EXPECT_EQ(stream_output::sigmfBase(row.first), row.second) << row.first;
}

// "-" is refused for SigMF because standard output cannot hold both the data and the meta file; a
// failed open reports the path and the system's error text.
TEST(StreamOutput, SigmfNeedsAFileAndAnUnwritablePathIsReported) {
    stream_output::SampleWriter toStdout;
    std::string error;
    EXPECT_FALSE(toStdout.open("-", true, error));
    EXPECT_EQ(error, "--sigmf needs -o FILE");
    stream_output::SampleWriter nowhere;
    EXPECT_FALSE(nowhere.open("/nonexistent-dir/x.f32", false, error));
    EXPECT_EQ(error, "cannot open /nonexistent-dir/x.f32: No such file or directory");
    stream_output::ItemRecorder items;
    EXPECT_FALSE(items.open("/nonexistent-dir/x.items", error));
    EXPECT_EQ(error, "cannot open /nonexistent-dir/x.items: No such file or directory");
}

// Items are read back in the order recorded, with the kind, rate and bytes each was given, then
// kEnd.
TEST(StreamOutput, RecordedItemsReadBackInOrder) {
    TempDir dir;
    stream_output::ItemRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(dir.file("x.items"), error));
    quorvan_net::StreamItem format;
    format.kind = quorvan_net::StreamItem::Kind::kFullBandFormat;
    format.rate = 2e6;
    quorvan_net::StreamItem packet;
    packet.kind = quorvan_net::StreamItem::Kind::kFullBandPacket;
    packet.bytes = {1, 2, 3, 4, 5};
    recorder.record(format);
    recorder.record(packet);
    ASSERT_TRUE(recorder.finish(error)) << error;

    std::istringstream in(tool_test::readFile(dir.file("x.items")));
    quorvan_net::ItemFileReader reader(in);
    quorvan_net::StreamItem item;
    ASSERT_EQ(reader.next(item), quorvan_net::ItemFileReader::Status::kItem);
    EXPECT_EQ(item.kind, format.kind);
    EXPECT_EQ(item.rate, 2e6);
    ASSERT_EQ(reader.next(item), quorvan_net::ItemFileReader::Status::kItem);
    EXPECT_EQ(item.bytes, packet.bytes);
    EXPECT_EQ(reader.next(item), quorvan_net::ItemFileReader::Status::kEnd);
}

}  // namespace
