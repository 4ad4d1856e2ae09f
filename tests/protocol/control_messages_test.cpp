/*
 * Checks the client's outgoing control texts and its readers of server replies against exact
 * strings and values. Message builders such as helloMessage, callMessage and channelRequestMessage
 * are compared character for character. Argument builders are spliced into a call to show that
 * they form one JSON object. Reply readers get documents from protocol_test::parsed and are fed
 * wrong types, fractions and out-of-range numbers to pin down each fallback. Table cases for
 * routeBinaryPrefix fix which leading bytes reach the full-band or channel path, and where the
 * payload starts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "parsed_json.h"

namespace quorvan_net {
namespace {

using protocol_test::parsed;

// One row of a table test. The builder's output is computed while the array is built, before any
// comparison runs, and name goes to SCOPED_TRACE so a failing row can be told apart.
struct TextCase {
    const char* name;
    std::string actual;
    std::string expected;
};

TEST(ClientMessages, ExactTexts) {
    // The common head of every hello text, left open so each case can append either the closing
    // brace or an auth member. An empty token gives no auth member at all.
    const std::string hello = R"({"type":"hello","protocol":"quorvan-iq","version":1,"client":"quorvan-net")";
    // rf_hz is sent as an integer string rounded half to even: 100000000.5 goes down to 100000000,
    // 100000001.5 goes up to 100000002, and the rate 2.5 becomes 2. For a two-tuner receiver
    // (hwVer 3) the asked tuner is passed through, while every other kind names tuner 1.
    const TextCase cases[] = {
        {"hello without token", helloMessage(""), hello + "}"},
        {"hello with token", helloMessage("abc"), hello + R"(,"auth":{"scheme":"token","token":"abc"}})"},
        {"token with quotation mark", helloMessage("a\"b\\c"),
         hello + R"(,"auth":{"scheme":"token","token":"a\"b\\c"}})"},
        {"minimum margin", minMarginMessage(26), R"({"type":"set_min_margin","min_margin":26})"},
        {"lossless margin", minMarginMessage(0), R"({"type":"set_min_margin","min_margin":0})"},
        {"call without arguments", callMessage(7, "GetDeviceParams", ""),
         R"({"type":"call","id":7,"fn":"GetDeviceParams"})"},
        {"call with arguments", callMessage(12, "Update", ",\"x\":1"), R"({"type":"call","id":12,"fn":"Update","x":1})"},
        {"channel request", channelRequestMessage(100000500.0, 48000.0, false),
         R"({"type":"channels","tuner":0,"list":[{"id":0,"rf_hz":"100000500","rate":48000}]})"},
        {"fresh channel request", channelRequestMessage(100000500.0, 48000.0, true),
         R"({"type":"channels","tuner":0,"list":[{"id":0,"rf_hz":"100000500","rate":48000}],"fresh":true})"},
        {"frequency rounds half to even, down", channelRequestMessage(100000000.5, 250000.0, false),
         R"({"type":"channels","tuner":0,"list":[{"id":0,"rf_hz":"100000000","rate":250000}]})"},
        {"frequency rounds half to even, up", channelRequestMessage(100000001.5, 2.5, false),
         R"({"type":"channels","tuner":0,"list":[{"id":0,"rf_hz":"100000002","rate":2}]})"},
        {"fresh full band", freshMessage(), R"({"type":"fresh","tuner":0})"},
        {"select a two-tuner receiver's tuner 2", selectDeviceArgs("S1", 3, 2),
         R"(,"serial":"S1","tuner":2,"rspDuoMode":1,"rspDuoSampleFreq":0)"},
        {"select a two-tuner receiver's tuner 1", selectDeviceArgs("S1", 3, 1),
         R"(,"serial":"S1","tuner":1,"rspDuoMode":1,"rspDuoSampleFreq":0)"},
        {"other receivers always name tuner 1", selectDeviceArgs("S\"2", 255, 2),
         R"(,"serial":"S\"2","tuner":1,"rspDuoMode":1,"rspDuoSampleFreq":0)"},
    };
    for (const auto& c : cases) {
        // All rows share one EXPECT, so the trace is what names the failing case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ClientMessages, ParameterArgumentsCarryOnlyTheChosenTunerRecord) {
    // Each tuner record is filled with its own byte so the encoded texts differ and show which
    // record went out. Without devValid the dev member is null, and only the chosen tuner's record
    // follows it.
    ParamRecords records;
    records.tunerA.fill(0x11);
    records.tunerB.fill(0x22);
    const std::string a = encodeRecord(records.tunerA.data(), records.tunerA.size());
    const std::string b = encodeRecord(records.tunerB.data(), records.tunerB.size());
    EXPECT_EQ(parameterArgs(records, 1), ",\"dev\":null,\"a\":\"" + a + "\"");
    EXPECT_EQ(parameterArgs(records, 2), ",\"dev\":null,\"b\":\"" + b + "\"");

    // Once devValid is set, the encoded dev record replaces null.
    records.dev.fill(0x33);
    records.devValid = true;
    const std::string dev = encodeRecord(records.dev.data(), records.dev.size());
    EXPECT_EQ(parameterArgs(records, 1), ",\"dev\":\"" + dev + "\",\"a\":\"" + a + "\"");
    // The reason mask is written as an unsigned decimal, so the all-ones mask below appears as
    // 4294967295 and not -1. ext1 is 0 in both texts.
    EXPECT_EQ(updateArgs(records, 2, kReasonGain | kReasonFrequency),
              ",\"tuner\":2,\"reason\":163840,\"ext1\":0,\"dev\":\"" + dev + "\",\"b\":\"" + b + "\"");
    EXPECT_EQ(updateArgs(records, 1, 0xFFFFFFFFu),
              ",\"tuner\":1,\"reason\":4294967295,\"ext1\":0,\"dev\":\"" + dev + "\",\"a\":\"" + a + "\"");
    // Tuners other than 2 use tuner A's record.
    EXPECT_EQ(updateArgs(records, 0, kReasonAgc), updateArgs(records, 1, kReasonAgc));

    // Every argument text joins a call into one well-formed object.
    JsonValue call;
    // Splicing the arguments into a call must still parse. b must be present, and a must be
    // absent, which member reports as its null value.
    ASSERT_TRUE(parseJsonDocument(callMessage(3, "Init", parameterArgs(records, 2)), call));
    EXPECT_EQ(stringMember(call, "b"), b);
    EXPECT_EQ(member(call, "a").kind, JsonValue::kNull);
}

TEST(ReplyReading, RefusalTexts) {
    // refusalText prefers a non-empty lastError. Otherwise it shows err only when err is an
    // integral number, negative ones like -5 included, and falls back to error 1 when err is
    // missing, fractional or a string.
    const TextCase cases[] = {
        {"last error given", refusalText("Init", parsed(R"({"err":3,"lastError":"busy"})")), "Init refused: busy"},
        {"no err", refusalText("SelectDevice", parsed("{}")), "SelectDevice refused (error 1)"},
        {"negative err", refusalText("Init", parsed(R"({"err":-5,"lastError":""})")), "Init refused (error -5)"},
        {"fractional err", refusalText("Init", parsed(R"({"err":2.5})")), "Init refused (error 1)"},
        {"string err", refusalText("GetDeviceParams", parsed(R"({"err":"7"})")), "GetDeviceParams refused (error 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Only a number equal to zero, or false, passes. A missing err, the string "0", null, 0.5 and an
// array all count as not zero.
TEST(ReplyReading, ErrIsZeroOnlyForZeroNumbersAndFalse) {
    const struct {
        const char* reply;
        bool zero;
    } cases[] = {
        {R"({"err":0})", true},      {R"({"err":0.0})", true},   {R"({"err":false})", true},
        {R"({})", false},            {R"({"err":1})", false},    {R"({"err":true})", false},
        {R"({"err":"0"})", false},   {R"({"err":null})", false}, {R"({"err":0.5})", false},
        {R"({"err":[0]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(replyErrIsStrictlyZero(parsed(c.reply)), c.zero);
    }
}

// lastError must begin with exactly "not running": a different letter case, a leading space, a
// shortened text or a missing lastError all fail.
TEST(ReplyReading, NotRunningIsAPrefixTest) {
    EXPECT_TRUE(replySaysNotRunning(parsed(R"({"lastError":"not running"})")));
    EXPECT_TRUE(replySaysNotRunning(parsed(R"({"lastError":"not running: start it first"})")));
    EXPECT_FALSE(replySaysNotRunning(parsed(R"({"lastError":"not runnin"})")));
    EXPECT_FALSE(replySaysNotRunning(parsed(R"({"lastError":"Not running"})")));
    EXPECT_FALSE(replySaysNotRunning(parsed(R"({"lastError":" not running"})")));
    EXPECT_FALSE(replySaysNotRunning(parsed("{}")));
}

// A leading 0x00 sends the rest to the full-band path from offset 1, but only outside channel
// mode. 0x10 followed by channel byte 0 goes to the channel path at offset 2, but only in channel
// mode. Any other first byte, a set low bit, a nonzero channel byte, or a prefix with no payload
// byte after it drops the packet.
TEST(BinaryRouting, PrefixRules) {
    using Target = BinaryRoute::Target;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool narrow;
        Target target;
        size_t offset;
    } cases[] = {
        {"empty", {}, false, Target::kDrop, 0},
        {"full-band kind alone", {0x00}, false, Target::kDrop, 0},
        {"full-band packet", {0x00, 0xAA}, false, Target::kFullBand, 1},
        {"full-band packet in channel mode", {0x00, 0xAA}, true, Target::kDrop, 0},
        {"low bits set", {0x01, 0xAA}, false, Target::kDrop, 0},
        {"unknown kind", {0x20, 0xAA}, false, Target::kDrop, 0},
        {"high kind", {0xF0, 0x00, 0xAA}, true, Target::kDrop, 0},
        {"channel packet", {0x10, 0x00, 0xAA}, true, Target::kChannel, 2},
        {"channel packet in full-band mode", {0x10, 0x00, 0xAA}, false, Target::kDrop, 0},
        {"channel 1", {0x10, 0x01, 0xAA}, true, Target::kDrop, 0},
        {"channel without payload", {0x10, 0x00}, true, Target::kDrop, 0},
        {"channel kind with low bits", {0x18, 0x00, 0xAA}, true, Target::kDrop, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BinaryRoute route = routeBinaryPrefix(c.bytes.data(), c.bytes.size(), c.narrow);
        EXPECT_EQ(route.target, c.target);
        // offset carries no meaning for a dropped packet, so it is only checked when the route
        // keeps the payload.
        if (c.target != Target::kDrop) {
            EXPECT_EQ(route.offset, c.offset);
        }
    }
}

TEST(ServerMessages, ChanMessageReading) {
    // rf_hz and centre_offset_hz take a number or the leading number of a string. Booleans, null,
    // unparsable text and non-finite values read as 0. decimation must be a number of at least 1,
    // otherwise it stays 1. hasAt is set whenever the key is present, whatever its value.
    const struct {
        const char* name;
        const char* text;
        double rfHz, offsetHz, decimation;
        bool hasAt;
    } cases[] = {
        {"string frequency plus numeric offset", R"({"rf_hz":"100000000","centre_offset_hz":2500})", 1e8, 2500, 1, false},
        {"numeric frequency, string offset", R"({"rf_hz":7.5e6,"centre_offset_hz":"-1.5e3"})", 7.5e6, -1500, 1, false},
        {"frequency true reads as 0", R"({"rf_hz":true,"centre_offset_hz":false})", 0, 0, 1, false},
        {"unparsable text reads as 0", R"({"rf_hz":"abc","centre_offset_hz":null})", 0, 0, 1, false},
        {"leading number of a text", R"({"rf_hz":"145e6Hz"})", 145e6, 0, 1, false},
        {"infinite text reads as 0", R"({"rf_hz":"inf","centre_offset_hz":"nan"})", 0, 0, 1, false},
        {"decimation below 1", R"({"decimation":0.5})", 0, 0, 1, false},
        {"decimation kept", R"({"decimation":4})", 0, 0, 4, false},
        {"decimation as text", R"({"decimation":"8"})", 0, 0, 1, false},
        {"at present, even null", R"({"at":null})", 0, 0, 1, true},
        {"not an object", R"([1,2])", 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChanMessage chan = readChanMessage(parsed(c.text));
        EXPECT_DOUBLE_EQ(chan.rfHz, c.rfHz);
        EXPECT_DOUBLE_EQ(chan.centreOffsetHz, c.offsetHz);
        EXPECT_DOUBLE_EQ(chan.decimation, c.decimation);
        EXPECT_EQ(chan.hasAt, c.hasAt);
    }
    // A complete message fills tuner, id and both rates.
    const ChanMessage full = readChanMessage(
        parsed(R"({"type":"chan","tuner":1,"id":2,"sample_rate":48000,"device_rate":2e6,"at":5})"));
    EXPECT_EQ(full.tuner, 1);
    EXPECT_EQ(full.id, 2);
    EXPECT_DOUBLE_EQ(full.sampleRate, 48000);
    EXPECT_DOUBLE_EQ(full.deviceRate, 2e6);
    // Integer fields accept only integral numbers, and sample_rate accepts only numbers. A
    // fraction or a string leaves each of them at 0, unlike rf_hz, which reads strings.
    const ChanMessage fractional = readChanMessage(parsed(R"({"tuner":0.5,"id":"0","sample_rate":"48000"})"));
    EXPECT_EQ(fractional.tuner, 0);
    EXPECT_EQ(fractional.id, 0);
    EXPECT_DOUBLE_EQ(fractional.sampleRate, 0);
}

TEST(ServerMessages, ControlMessageReading) {
    // A flag is true for true or a nonzero number and false for a string, so "yes" reads false.
    // users needs an integral number, so 2.5 gives 0, while running 0.1 is nonzero and reads true.
    const ControlMessage control =
        readControlMessage(parsed(R"({"you":true,"may":1,"running":0,"controlled":"yes","users":3})"));
    EXPECT_TRUE(control.you);
    EXPECT_TRUE(control.may);
    EXPECT_FALSE(control.running);
    EXPECT_FALSE(control.controlled);
    EXPECT_EQ(control.users, 3);
    EXPECT_EQ(readControlMessage(parsed(R"({"users":2.5,"running":0.1})")).users, 0);
    EXPECT_TRUE(readControlMessage(parsed(R"({"running":0.1})")).running);
}

// Only an array that holds the exact string "channels" counts. An object inside the array, other
// letter case, a bare string or an object holding that text does not.
TEST(ServerMessages, FeaturesHoldChannels) {
    const struct {
        const char* text;
        bool channels;
    } cases[] = {
        {R"({"features":["x","channels"]})", true},
        {R"({"features":[1,{"channels":1},"channels"]})", true},
        {R"({"features":["Channels"]})", false},
        {R"({"features":"channels"})", false},
        {R"({"features":{"a":"channels"}})", false},
        {R"({"features":[]})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(featuresHoldChannels(parsed(c.text)), c.channels);
    }
}

// Numbers are truncated toward zero and saturate at the int limits, so 1e300 gives INT_MAX and
// -1e300 gives INT_MIN. Booleans, strings and a missing key give 0.
TEST(ServerMessages, MarginsAreTruncatedNumbersOnly) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {R"({"m":12.9})", 12},         {R"({"m":-12.9})", -12},     {R"({"m":26})", 26},
        {R"({"m":true})", 0},          {R"({"m":"13"})", 0},        {R"({})", 0},
        {R"({"m":1e300})", INT_MAX},   {R"({"m":-1e300})", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(truncatedNumberMember(parsed(c.text), "m"), c.value);
    }
}

}  // namespace
}  // namespace quorvan_net
