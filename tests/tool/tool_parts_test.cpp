// Small parts of the tool: JSON numbers, probe reports, link arguments and the stream
// command's options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json_writer.h"
#include "link_argument.h"
#include "probe_report.h"
#include "protocol/json_value.h"
#include "stream_command/stream_options.h"

namespace {

using ::testing::HasSubstr;

// Each double must format to exactly the given text. Whole values print without a fraction or
// exponent (2e6 gives "2000000", 100.2e6 gives "100200000"), very large ones keep exponent form
// (1e300 gives "1e+300"), and NaN and infinity become null because JSON has no literal for them.
TEST(ToolJson, NumbersReadBackAsTheSameValue) {
    const std::pair<double, const char*> rows[] = {
        {2e6, "2000000"},       {-3, "-3"},
        {0.5, "0.5"},           {100.2e6, "100200000"},
        {4123.44, "4123.44"},   {1e300, "1e+300"},
        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_json::number(row.first), row.second);
    // Both keys and string values are escaped, while addRaw inserts the array text as it is,
    // unquoted.
    const std::string text = tool_json::Object()
                                 .add("a\"b", "x\\y")
                                 .add("n", 0.1)
                                 .add("t", true)
                                 .addRaw("l", tool_json::numberArray({1, 2.5}))
                                 .text();
    // The key a"b comes out as "a\"b" and the value x\y as "x\\y". The members keep the order in
    // which they were added.
    EXPECT_EQ(text, "{\"a\\\"b\":\"x\\\\y\",\"n\":0.1,\"t\":true,\"l\":[1,2.5]}");
    quorvan_net::JsonValue v;
    // Parsing the text back checks that 0.1 is written with enough digits to return exactly the
    // same double, not just a nearby one.
    ASSERT_TRUE(quorvan_net::parseJsonDocument(text, v));
    EXPECT_EQ(quorvan_net::numberMember(v, "n"), 0.1);
}

// Two receivers that between them set every flag. The first is shared, running and dual-tuner, has
// two rates, a top rate and a name with quotes in it. The second is only in use and has no name
// and no rates.
quorvan_net::ServerInfo sampleInfo() {
    quorvan_net::ServerInfo info;
    info.channels = true;
    info.maxMargin = 13;
    quorvan_net::Receiver duo;
    duo.serial = "DUO1";
    duo.name = "RSPduo \"lab\"";
    duo.hwVer = 3;
    duo.dualTuner = true;
    duo.shared = true;
    duo.running = true;
    duo.rates = {2e6, 62500};
    duo.maxRate = 8e6;
    quorvan_net::Receiver rtl;
    rtl.serial = "RTL1";
    rtl.hwVer = 129;
    rtl.inUse = true;
    info.receivers = {duo, rtl};
    return info;
}

TEST(ProbeReport, TextListsFeaturesAndEachReceiver) {
    const std::string text = probe_report::text("https://h:8073", sampleInfo());
    // The name is printed between quotes without escaping the quotes inside it. Rates are scaled
    // to a unit: 2e6 becomes "2 MS/s" and 62500 becomes "62.5 kS/s". A receiver with no rates says
    // "none listed", and one with no name prints no name field.
    EXPECT_EQ(text,
              "server: https://h:8073\n"
              "narrow channels: offered\n"
              "best quality: 13 dB\n"
              "receivers: 2\n"
              "  DUO1  RSPduo  \"RSPduo \"lab\"\"  shared, running, two tuners\n"
              "    rates: 2 MS/s, 62.5 kS/s; up to 8 MS/s\n"
              "  RTL1  RTL-SDR  in use\n"
              "    rates: none listed\n");
    EXPECT_EQ(probe_report::serialList(sampleInfo().receivers), "DUO1, RTL1");
    // An empty list gives "none" rather than an empty string.
    EXPECT_EQ(probe_report::serialList({}), "none");
}

TEST(ProbeReport, JsonHoldsEveryReceiverField) {
    quorvan_net::JsonValue v;
    // The JSON is parsed rather than compared as text, so member order and spacing may change
    // without breaking the test.
    ASSERT_TRUE(quorvan_net::parseJsonDocument(probe_report::json("http://h", sampleInfo()), v));
    EXPECT_EQ(quorvan_net::stringMember(v, "server"), "http://h");
    EXPECT_TRUE(quorvan_net::flagMember(v, "channels"));
    // The -1 default makes the check fail if max_margin is missing.
    EXPECT_EQ(quorvan_net::intMember(v, "max_margin", -1), 13);
    const auto& receivers = quorvan_net::member(v, "receivers").items;
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_EQ(quorvan_net::stringMember(receivers[0], "name"), "RSPduo \"lab\"");
    EXPECT_EQ(quorvan_net::stringMember(receivers[0], "kind"), "RSPduo");
    EXPECT_TRUE(quorvan_net::flagMember(receivers[0], "dual_tuner"));
    EXPECT_TRUE(quorvan_net::flagMember(receivers[0], "shared"));
    EXPECT_TRUE(quorvan_net::flagMember(receivers[0], "running"));
    EXPECT_EQ(quorvan_net::member(receivers[0], "rates").items.size(), 2u);
    EXPECT_EQ(quorvan_net::numberMember(receivers[0], "max_rate"), 8e6);
    EXPECT_TRUE(quorvan_net::flagMember(receivers[1], "in_use"));
    // hw_ver is read as an integer with a default of 0, so a missing member fails the check too.
    EXPECT_EQ(quorvan_net::intMember(receivers[1], "hw_ver", 0), 129);
}

// Each link is copied into a writable buffer that includes its terminating NUL, because take
// rewrites the argument in place.
TEST(LinkArgument, TheTokenIsTakenThenWipedFromTheArgument) {
    for (const char* given : {"http://127.0.0.1:8073/#token=s3cret", "https://h/sdr?token=s3cret&x=1"}) {
        std::vector<char> argument(given, given + std::strlen(given) + 1);
        quorvan_net::ServerLink link;
        ASSERT_TRUE(link_argument::take(argument.data(), link)) << given;
        EXPECT_EQ(link.token, "s3cret");
        const std::string left(argument.begin(), argument.end());
        // The whole buffer is searched, including the bytes after the new terminator, so the token
        // must be overwritten and not merely hidden behind a NUL.
        EXPECT_EQ(left.find("s3cret"), std::string::npos);
        EXPECT_EQ(std::string(argument.data()), std::string(given).substr(0, std::strcspn(given, "?#")));
    }
    // An unknown scheme makes take fail, yet the fragment with the token is still cut from the
    // argument.
    char invalid[] = "ftp://h/#token=s3cret";
    quorvan_net::ServerLink link;
    EXPECT_FALSE(link_argument::take(invalid, link));
    EXPECT_EQ(std::string(invalid), "ftp://h/");
}

const char kPin[] =
    "0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";

struct OptionsCase {
    std::vector<std::string> args;
    const char* error;  // nullptr: valid
};

// args is a copy, so the char pointers taken from its strings stay valid for the call and any
// change made through them stays local. The list starts at the link, with no program or command
// name before it.
stream_command::ParseOutcome parse(std::vector<std::string> args, stream_command::StreamOptions& o,
                                   std::string& error) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return stream_command::parseStreamOptions(int(argv.size()), argv.data(), o, error);
}

TEST(StreamOptions, EveryOptionReachesTheRequest) {
    stream_command::StreamOptions o;
    std::string error;
    // Every option the stream command accepts is given once, to show that each one lands in its
    // own field.
    ASSERT_EQ(parse({"http://h:1/#token=t",
                     "--serial",
                     "S1",
                     "--tuner",
                     "2",
                     "--rate",
                     "6M",
                     "--narrow",
                     "48k",
                     "--freq",
                     "433.92M",
                     "--margin",
                     "0",
                     "--lna",
                     "3",
                     "--grdb",
                     "30",
                     "--agc",
                     "off",
                     "--pin",
                     kPin,
                     "-o",
                     "x",
                     "--items",
                     "y",
                     "--sigmf",
                     "--status-json",
                     "--control-stdin",
                     "--seconds",
                     "2.5"},
                    o, error),
              stream_command::ParseOutcome::kRun)
        << error;
    EXPECT_EQ(o.link.token, "t");
    EXPECT_EQ(o.request.serial, "S1");
    EXPECT_EQ(o.request.tuner, 2);
    // Unit suffixes scale the number: "6M" becomes 6e6, "48k" becomes 48e3 and "433.92M" becomes
    // 433.92e6.
    EXPECT_EQ(o.request.rate, 6e6);
    EXPECT_EQ(o.request.narrowRate, 48e3);
    EXPECT_EQ(o.request.frequency, 433.92e6);
    EXPECT_EQ(o.request.margin, 0);
    EXPECT_EQ(o.request.gains.lnaState, 3);
    EXPECT_EQ(o.request.gains.gainReduction, 30);
    // "--agc off" is stored as 0.
    EXPECT_EQ(o.request.gains.agc, 0);
    EXPECT_EQ(o.pin, kPin);
    // --frames is not given here, so frameLimit stays 0. "--frames 0" is itself refused in the
    // next test.
    EXPECT_EQ(o.frameLimit, 0u);
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.outPath, "x");
    EXPECT_EQ(o.itemsPath, "y");
    EXPECT_TRUE(o.sigmf && o.statusJson && o.controlStdin);
    stream_command::StreamOptions counted;
    ASSERT_EQ(parse({"http://h", "--serial", "S", "--frames", "1e6"}, counted, error), stream_command::ParseOutcome::kRun)
        << error;
    // "1e6" is accepted as a whole count written with an exponent, while "1.5" is refused below.
    EXPECT_EQ(counted.frameLimit, 1000000u);
}

TEST(StreamOptions, EveryUsageErrorIsNamedWithoutEchoingValues) {
    // Several rows carry a token inside a link, including one passed as the --freq value, so that
    // no error message may echo the value it rejects.
    const OptionsCase rows[] = {
        {{"--serial", "S"}, "a server LINK is required"},
        {{"http://h"}, "--serial is required"},
        {{"ftp://h#token=s3cret", "--serial", "S"}, "invalid server link: unknown scheme ftp"},
        {{"https://#token=s3cret", "--serial", "S"}, "invalid server link: no host"},
        {{"http://h", "http://g#token=s3cret", "--serial", "S"}, "one LINK only"},
        {{"http://h", "--serial"}, "--serial needs a value"},
        {{"http://h", "--serial", "S", "--margin", "11"}, "--margin: not a valid value"},
        {{"http://h", "--serial", "S", "--tuner", "3"}, "--tuner: not a valid value"},
        {{"http://h", "--serial", "S", "--rate", "0"}, "--rate: not a valid value"},
        {{"http://h", "--serial", "S", "--freq", "http://g#token=s3cret"}, "--freq: not a valid value"},
        {{"http://h", "--serial", "S", "--frames", "0"}, "--frames: not a valid value"},
        {{"http://h", "--serial", "S", "--frames", "1.5"}, "--frames: not a valid value"},
        {{"http://h", "--serial", "S", "--agc", "auto"}, "--agc: not a valid value"},
        {{"http://h", "--serial", "S", "--pin", "zz"}, "--pin: expected a SHA-256 fingerprint, 32 lower-case hex pairs"},
        {{"http://h", "--serial", "S", "--sigmf"}, "--sigmf needs -o FILE"},
        {{"http://h", "--serial", "S", "-o", "f", "--items", "f"}, "name the same file"},
        {{"http://h", "--serial", "S", "--loud"}, "unknown option: --loud"},
        {{"http://h", "--serial", "S", "--seconds", "1", "--frames", "5"},
         "--seconds and --frames cannot go together: choose one"},
    };
    for (const OptionsCase& row : rows) {
        stream_command::StreamOptions o;
        std::string error;
        EXPECT_EQ(parse(row.args, o, error), stream_command::ParseOutcome::kUsageError) << row.error;
        EXPECT_THAT(error, HasSubstr(row.error));
        // The error must name the option or fault without repeating the argument that held the
        // token.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    stream_command::StreamOptions o;
    std::string error;
    // --help gives kHelp even though --serial is missing, so asking for help wins over a missing
    // required option.
    EXPECT_EQ(parse({"http://h", "--help"}, o, error), stream_command::ParseOutcome::kHelp);
}

}  // namespace
