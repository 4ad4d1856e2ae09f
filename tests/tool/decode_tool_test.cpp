/*
 * Drives the built tool as a child process through its generate, encode and decode commands, then
 * checks the files, exit status and standard error it leaves. Each test gets a fresh temporary
 * folder from the fixture. run splits its argument string on blanks and keeps standard error for
 * the assertions that follow. Item files are either written record by record with ItemFileWriter,
 * to craft exact sequences, or made by the tool's own encode command; decoded output is compared
 * byte for byte with values computed in the test. Status 0 is success, 1 an input that cannot be
 * opened, and 2 a usage error or a bad record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream/item_file.h"
#include "stream/stream_encoder.h"
#include "stream/test_signal.h"
#include "stream/vector_kernel.h"
#include "support/tool_process.h"

namespace quorvan_net {
namespace {

using Kind = StreamItem::Kind;
using tool_test::readFile;

// Runs the tool with the arguments (separated by blanks) in a private folder; its standard
// error lands in stderrText.
class DecodeToolTest : public ::testing::Test {
protected:
    // Splitting on whitespace means no argument can contain a blank; a path with spaces would
    // become several arguments.
    int run(const std::string& args) {
        std::vector<std::string> argv;
        std::istringstream words(args);
        for (std::string word; words >> word;) argv.push_back(word);
        const tool_test::ToolResult result = tool_test::runTool(argv, kToolLimitMs);
        // Only standard error is kept, and each call replaces it, so assertions must read it
        // before the next run.
        stderrText = result.err;
        return result.exitStatus;
    }

    std::string path(const char* name) const { return dir.file(name); }

    // A bound, not an expectation: under wine on a busy machine the tool starts slowly.
    static constexpr int kToolLimitMs = 120000;
    // The folder is the fixture's own, so each test starts empty, and file names can repeat across
    // tests.
    test_common::TempDir dir{"quorvan-tool"};
    std::string stderrText;
};

// The expected log follows the writes one for one. A packet before any format is ignored, and
// after a failure the packets of that format are ignored until a new format record. Each format
// record logs "format" and starts again.
TEST_F(DecodeToolTest, LogsEveryRecordAndWritesTheSinkFloats) {
    StreamEncoder enc(0);
    PacketOptions o;
    o.sampleRate = 1000;
    // int16 samples become floats divided by 32768, so 16384 gives 0.5 and -32768 exactly -1.0;
    // these four values make two frames, logged as "delivered 2".
    const std::vector<int16_t> first = {16384, -32768, 1, 2};
    const std::vector<int16_t> again = {100, 200};
    {
        std::ofstream out(path("items.bin"), std::ios::binary);
        ItemFileWriter w(out);
        const auto p1 = enc.encode(first, o);
        w.writePacket(Kind::kFullBandPacket, p1.data(), p1.size());   // before any format: ignored
        w.writeFormat(Kind::kFullBandFormat, 1000, 1.0);              // format
        w.writePacket(Kind::kFullBandPacket, p1.data(), p1.size());   // delivered 2
        const uint8_t junk[] = {'P', 'C', 'M', '5', 0};
        w.writePacket(Kind::kFullBandPacket, junk, sizeof junk);      // failed header: bad magic
        w.writePacket(Kind::kFullBandPacket, p1.data(), p1.size());   // ignored after the failure
        const uint8_t shortChannel[] = {0, 0};
        w.writeFormat(Kind::kChannelFormat, 1000, 4.0);               // format
        w.writePacket(Kind::kChannelPacket, shortChannel, 2);         // failed channel packet shorter than its prefix
        w.writeFormat(Kind::kFullBandFormat, 1000, 1.0);              // format
        StreamEncoder fresh(0);
        const auto p2 = fresh.encode(again, o);
        w.writePacket(Kind::kFullBandPacket, p2.data(), p2.size());   // delivered 1
        // With channelCount 1, this packet under a full-band format fails with no reason text and
        // adds no floats to the output.
        StreamEncoder mono(0);
        o.channelCount = 1;
        const auto p3 = mono.encode(again, o);
        w.writeFormat(Kind::kFullBandFormat, 1000, 1.0);
        w.writePacket(Kind::kFullBandPacket, p3.data(), p3.size());   // failed (no reason of its own)
    }
    ASSERT_EQ(run("decode " + path("items.bin") + " -o " + path("out.f32") + " --log " + path("log.txt")), 0) << stderrText;
    EXPECT_EQ(readFile(path("log.txt")),
              "ignored\nformat\ndelivered 2\nfailed header: bad magic\nignored\nformat\n"
              "failed channel packet shorter than its prefix\nformat\ndelivered 1\nformat\nfailed\n");
    const std::string floats = readFile(path("out.f32"));
    // Only the two delivered packets reach out.f32, in order. The ignored and failed packets add
    // nothing, so the file holds exactly six 4-byte floats.
    std::vector<float> expected = {0.5f, -1.0f, 1 / 32768.0f, 2 / 32768.0f, 100 / 32768.0f, 200 / 32768.0f};
    ASSERT_EQ(floats.size(), expected.size() * 4);
    // memcmp compares bit patterns, so even a one-ulp difference in scaling fails.
    EXPECT_EQ(std::memcmp(floats.data(), expected.data(), floats.size()), 0);
}

// The default kernel and --scalar must give byte-identical files. Each float must equal its raw
// int16 sample divided by 32768 exactly. The float file is twice the raw size, since each 2-byte
// sample becomes 4 bytes.
TEST_F(DecodeToolTest, EncodeThenDecodeIsLosslessOnBothPaths) {
    ASSERT_EQ(run("generate -o " + path("sig.raw") + " --frames 70000"), 0) << stderrText;
    ASSERT_EQ(run("encode " + path("sig.raw") + " -o " + path("items.bin") + " --frames 10000 --resync-every 3"), 0)
        << stderrText;
    ASSERT_EQ(run("decode " + path("items.bin") + " -o " + path("kernel.f32")), 0) << stderrText;
    ASSERT_EQ(run("decode " + path("items.bin") + " -o " + path("scalar.f32") + " --scalar"), 0) << stderrText;
    const std::string raw = readFile(path("sig.raw"));
    const std::string kernel = readFile(path("kernel.f32"));
    ASSERT_EQ(kernel.size(), raw.size() * 2);
    EXPECT_TRUE(kernel == readFile(path("scalar.f32")));
    for (size_t i = 0; i < raw.size() / 2; ++i) {
        int16_t v;
        float f;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        std::memcpy(&f, kernel.data() + 4 * i, 4);
        // ASSERT stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ(f, v / 32768.0f) << i;
    }
}

// Each kernel the processor has decodes both kinds of profile to the scalar path's floats;
// one it lacks, or an unknown name, is a usage error.
TEST_F(DecodeToolTest, KernelChoice) {
    ASSERT_EQ(run("generate -o " + path("iq.raw") + " --frames 30000"), 0) << stderrText;
    ASSERT_EQ(run("encode " + path("iq.raw") + " -o " + path("iq.bin") + " --frames 7000"), 0) << stderrText;
    // --real with --profile 1 makes the second item file the other kind of profile, so every
    // kernel is tried on both.
    ASSERT_EQ(run("generate -o " + path("real.raw") + " --frames 30000 --real"), 0) << stderrText;
    ASSERT_EQ(run("encode " + path("real.raw") + " -o " + path("real.bin") + " --profile 1 --frames 7000"), 0)
        << stderrText;
    for (const char* items : {"iq", "real"}) {
        SCOPED_TRACE(items);
        const std::string in = path((std::string(items) + ".bin").c_str());
        // The scalar path's output is the reference each named kernel must reproduce exactly.
        ASSERT_EQ(run("decode " + in + " -o " + path("alias.f32") + " --scalar"), 0) << stderrText;
        const std::string reference = readFile(path("alias.f32"));
        ASSERT_FALSE(reference.empty());
        // least is the lowest kernel level a name needs; the comparison below casts to int and
        // relies on the enum ordering scalar, avx2, avx512 upward.
        const struct {
            const char* name;
            VectorKernel least;
        } kernels[] = {{"scalar", VectorKernel::kScalar}, {"avx2", VectorKernel::kAvx2}, {"avx512", VectorKernel::kAvx512}};
        for (const auto& k : kernels) {
            SCOPED_TRACE(k.name);
            const int status = run("decode " + in + " -o " + path("out.f32") + " --kernel " + k.name);
            // A kernel is usable when its level is at or below the best the processor supports.
            // Its output must then equal the scalar reference, and standard error must name it
            // after a "(".
            if (static_cast<int>(k.least) <= static_cast<int>(supportedVectorKernel())) {
                ASSERT_EQ(status, 0) << stderrText;
                EXPECT_TRUE(readFile(path("out.f32")) == reference);
                EXPECT_NE(stderrText.find(std::string("(") + k.name), std::string::npos) << stderrText;
            } else {
                // Asking for a kernel the processor lacks is a usage error, status 2, and the
                // message names that kernel.
                EXPECT_EQ(status, 2);
                EXPECT_NE(stderrText.find(std::string("this processor has no ") + k.name + " kernel"), std::string::npos)
                    << stderrText;
            }
        }
    }
    // An unknown kernel name is status 2; the message lists the three names, and the usage text
    // follows.
    EXPECT_EQ(run("decode " + path("iq.bin") + " --kernel sse9"), 2);
    EXPECT_NE(stderrText.find("unknown kernel sse9 (choose from scalar|avx2|avx512)"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("usage:"), std::string::npos);
}

TEST_F(DecodeToolTest, ChannelItemsDecodeWithTheirScale) {
    {
        std::ofstream raw(path("wide.raw"), std::ios::binary);
        // --int32 reads 4-byte samples. Channel items decode as value / 131072, so 131072 gives
        // 1.0, 65536 gives 0.5 and 7 gives 7/131072.
        const int32_t values[] = {131072, -131072, 65536, 7};
        raw.write(reinterpret_cast<const char*>(values), sizeof values);
    }
    ASSERT_EQ(run("encode " + path("wide.raw") + " -o " + path("ch.bin") + " --int32 --channel 4 0 --decimation 16"), 0)
        << stderrText;
    ASSERT_EQ(run("decode " + path("ch.bin") + " -o " + path("out.f32")), 0) << stderrText;
    const std::string floats = readFile(path("out.f32"));
    const float expected[] = {1.0f, -1.0f, 0.5f, 7.0f / 131072.0f};
    ASSERT_EQ(floats.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(floats.data(), expected, sizeof expected), 0);
}

// Each case is a file that breaks off or goes wrong inside a record. decode must stop with status
// 2 and name the record kind and the byte offset where the bad record begins.
TEST_F(DecodeToolTest, BadRecordsStopWithStatus2AndTheirOffset) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"truncated packet", std::string("\x00", 1) + std::string(16, '\0') + std::string("\x02\x09\x00\x00\x00\x01", 6),
         "truncated packet record at byte offset 17"},
        {"unknown kind", std::string("\x04", 1), "unknown record kind 4 at byte offset 0"},
        {"truncated format", std::string("\x01\x00", 2), "truncated format record at byte offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unnamed ofstream is flushed and closed at the end of this statement, before the tool
        // opens the file.
        std::ofstream(path("bad.bin"), std::ios::binary) << c.bytes;
        EXPECT_EQ(run("decode " + path("bad.bin") + " -o " + path("out.f32")), 2);
        EXPECT_NE(stderrText.find(c.message), std::string::npos) << stderrText;
    }
}

// cs16 and cu8 hold the cf32 output's values, each rounded as defined, frame for frame.
void expectFormatsFollowTheFloats(const std::string& cf32, const std::string& cs16, const std::string& cu8) {
    // cf32 has four bytes per value, so cs16 must have two and cu8 one per value, with the same
    // number of values.
    const size_t values = cf32.size() / 4;
    ASSERT_GT(values, 0u);
    ASSERT_EQ(cs16.size(), values * 2);
    ASSERT_EQ(cu8.size(), values);
    for (size_t i = 0; i < values; ++i) {
        float x;
        std::memcpy(&x, cf32.data() + 4 * i, 4);
        // cs16 scales by 32767, rounds halves away from zero, then clamps to the int16 range: 0.5
        // gives round(16383.5) = 16384, and 2.0 clamps to 32767.
        const double s = std::max(-32768.0, std::min(32767.0, std::round(double(x) * 32767.0)));
        // cu8 maps -1..1 onto 0..255 around 127.5: 0.0 gives round(127.5) = 128, -1.0 gives 0, and
        // values beyond full scale clamp to 0 or 255.
        const double u = std::max(0.0, std::min(255.0, std::round(127.5 + 127.5 * double(x))));
        // The two bytes are combined little-endian by hand, so the check does not depend on the
        // host's byte order.
        const int16_t got16 = int16_t(uint8_t(cs16[2 * i]) | uint8_t(cs16[2 * i + 1]) << 8);
        ASSERT_EQ(got16, int16_t(s)) << "value " << i << " = " << x;
        ASSERT_EQ(uint8_t(cu8[i]), uint8_t(u)) << "value " << i << " = " << x;
    }
}

// Both item kinds go through all three formats, and decoding without --format must match the cf32
// file exactly.
TEST_F(DecodeToolTest, EveryFormatHoldsTheSameSamples) {
    ASSERT_EQ(run("generate -o " + path("iq.raw") + " --frames 40000"), 0) << stderrText;
    ASSERT_EQ(run("encode " + path("iq.raw") + " -o " + path("iq.bin") + " --frames 7000"), 0) << stderrText;
    {
        // Channel values beyond full scale, which the narrower formats clip.
        std::ofstream raw(path("wide.raw"), std::ios::binary);
        // At the channel scale of 131072, these are 2.0, -2.0, 1.0, -1.0 and so on; the first two
        // exercise the clamps in cs16 and cu8.
        const int32_t values[] = {262144, -262144, 131072, -131072, 65536, 7, -65536, 0};
        raw.write(reinterpret_cast<const char*>(values), sizeof values);
    }
    ASSERT_EQ(run("encode " + path("wide.raw") + " -o " + path("ch.bin") + " --int32 --channel 4 0 --decimation 16"), 0)
        << stderrText;
    for (const char* items : {"iq.bin", "ch.bin"}) {
        SCOPED_TRACE(items);
        std::string out[3];
        const char* formats[] = {"cf32", "cs16", "cu8"};
        for (int f = 0; f < 3; ++f) {
            const std::string to = path((std::string("out.") + formats[f]).c_str());
            ASSERT_EQ(run("decode " + path(items) + " -o " + to + " --format " + formats[f]), 0) << stderrText;
            out[f] = readFile(to);
        }
        ASSERT_EQ(run("decode " + path(items) + " -o " + path("default.out")), 0) << stderrText;
        EXPECT_TRUE(readFile(path("default.out")) == out[0]) << "cf32 is not the default";
        expectFormatsFollowTheFloats(out[0], out[1], out[2]);
    }
}

TEST_F(DecodeToolTest, AnUnknownFormatIsAUsageErrorNamingTheFormats) {
    // Names are matched exactly and case-sensitively, so CF32 fails just as cs8 and f32 do.
    for (const char* format : {"cs8", "CF32", "f32"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(run(std::string("decode x.bin --format ") + format), 2);
        EXPECT_NE(stderrText.find("--format: expected one of cf32|cs16|cu8"), std::string::npos) << stderrText;
    }
}

TEST_F(DecodeToolTest, UsageErrors) {
    // Missing or extra operands, an unknown option, an option without its value, an encode or
    // generate without what it needs, and an unknown command: each must be status 2 with a usage
    // text.
    const char* cases[] = {"decode", "decode a b", "decode --bogus x", "decode x --kernel", "encode x", "generate",
                           "frobnicate"};
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(stderrText.find("usage:"), std::string::npos);
    }
    // A well-formed command whose input cannot be opened exits 1, not 2, which keeps runtime
    // failures apart from usage errors.
    EXPECT_EQ(run("decode " + path("missing.bin")), 1);
    EXPECT_NE(stderrText.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace quorvan_net
