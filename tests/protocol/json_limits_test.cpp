/*
 * Checks that the JSON reader's byte and value caps tell a too-large document apart from a
 * malformed one. A parameterised suite builds documents just at and just past kMessageLimits and
 * kDescriptionLimits, and confirms that a refused parse leaves the target value null. The
 * simulator's real messages must fit within their caps, and the refusal text must name the size
 * and both caps.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/json_value.h"

namespace quorvan_net {
namespace {

// The simulator's largest message: its device list, every receiver shared.
const char kSimulatorDevices[] =
    R"({"type":"devices","devices":[{"serial":"SIM1A0001","hwVer":255,"usb":{"name":"RSP1A"},"busy":true,)"
    R"("shared":{"running":true,"users":8},"rates":[2000000.0,4000000.0,6000000.0,8000000.0,10000000.0],)"
    R"("max_rate":10000000.0},{"serial":"SIMDUO001","hwVer":3,"usb":{"name":"RSPduo"},"busy":true,)"
    R"("shared":{"running":true,"users":8},"rates":[2000000.0,4000000.0,6000000.0,8000000.0],)"
    R"("max_rate":8000000.0},{"serial":"SIMRTL001","hwVer":129,"usb":{"name":"RTL-SDR"},"busy":true,)"
    R"("shared":{"running":true,"users":8},"rates":[250000.0,1024000.0,2048000.0,2400000.0,3200000.0],)"
    R"("max_rate":3200000.0},{"serial":"SIMHFP001","hwVer":130,"usb":{"name":"Airspy HF+"},"busy":true,)"
    R"("shared":{"running":true,"users":8},"rates":[192000.0,384000.0,768000.0,912000.0],"max_rate":912000.0},)"
    R"({"serial":"SIMAIR001","hwVer":131,"usb":{"name":"Airspy R2"},"busy":true,)"
    R"("shared":{"running":true,"users":8},"rates":[2500000.0,10000000.0],"max_rate":10000000.0}]})";

// A string document of exactly `bytes` bytes (one value).
std::string textOfSize(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

// An array of `values` values in all: the array and values - 1 copies of `element`.
std::string arrayOfValues(std::size_t values, const std::string& element) {
    // The array counts as one value, so values 1 gives "[]" and values 3 with element "0" gives
    // [0,0].
    std::string text = "[";
    // A comma goes before every element except the first.
    for (std::size_t i = 1; i < values; ++i) text += (i > 1 ? "," : "") + element;
    return text + "]";
}

struct LimitCase {
    const char* name;
    std::string text;
    JsonLimits limits;
    JsonOutcome expected;
};

// Lets gtest print a failing case by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

class JsonLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(JsonLimitCases, TellTooLargeFromMalformed) {
    JsonValue value;
    // Each case passes its own limits. The outcome, the bool conversion and tooLarge must all
    // agree.
    const JsonParse parse = parseJsonDocument(GetParam().text, value, GetParam().limits);
    EXPECT_EQ(parse.outcome, GetParam().expected);
    EXPECT_EQ(static_cast<bool>(parse), GetParam().expected == JsonOutcome::kParsed);
    EXPECT_EQ(parse.tooLarge(), GetParam().expected == JsonOutcome::kTooLarge);
    // Nothing of a refused document is kept.
    if (!parse) {
        EXPECT_EQ(value.kind, JsonValue::kNull);
    }
}

// The last argument names each instantiation after its case name, so the names must stay unique
// and valid as test names. In UnfinishedOverTheCap, the array plus three zeros makes four values
// against a cap of 3.
INSTANTIATE_TEST_SUITE_P(
    Caps, JsonLimitCases,
    ::testing::Values(
        LimitCase{"MessageAtItsSize", textOfSize(kMessageLimits.bytes), kMessageLimits, JsonOutcome::kParsed},
        LimitCase{"MessageOneByteOver", textOfSize(kMessageLimits.bytes + 1), kMessageLimits, JsonOutcome::kTooLarge},
        LimitCase{"DescriptionOneByteOver", textOfSize(kDescriptionLimits.bytes + 1), kDescriptionLimits,
                  JsonOutcome::kTooLarge},
        LimitCase{"ZerosAtTheValueCap", arrayOfValues(kMessageLimits.values, "0"), kMessageLimits,
                  JsonOutcome::kParsed},
        LimitCase{"ZerosOneValueOver", arrayOfValues(kMessageLimits.values + 1, "0"), kMessageLimits,
                  JsonOutcome::kTooLarge},
        // Each {"a":0} is two values: the cap is passed in the middle of an element.
        LimitCase{"SmallObjectsOver", arrayOfValues(kMessageLimits.values, "{\"a\":0}"), kMessageLimits,
                  JsonOutcome::kTooLarge},
        LimitCase{"ShortStringsOver", arrayOfValues(kDescriptionLimits.values + 1, "\"\""), kDescriptionLimits,
                  JsonOutcome::kTooLarge},
        // Past the cap before its missing end: too large is what the reader saw first.
        LimitCase{"UnfinishedOverTheCap", "[0,0,0", JsonLimits{kMessageLimits.bytes, 3}, JsonOutcome::kTooLarge},
        LimitCase{"MalformedWithinTheCaps", "[0,0,]", kMessageLimits, JsonOutcome::kMalformed},
        LimitCase{"SimulatorDevices", kSimulatorDevices, kMessageLimits, JsonOutcome::kParsed},
        LimitCase{"SimulatorDescription", R"({"name":"quorvan-sim","ws":"/iq","max_margin":26,"version":1})",
                  kDescriptionLimits, JsonOutcome::kParsed}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A call without limits behaves as if given kMessageLimits: a document at the cap is accepted, and
// one value more is refused as too large.
TEST(JsonLimits, TheDefaultIsTheMessageCap) {
    JsonValue value;
    EXPECT_TRUE(parseJsonDocument(arrayOfValues(kMessageLimits.values, "0"), value));
    EXPECT_TRUE(parseJsonDocument(arrayOfValues(kMessageLimits.values + 1, "0"), value).tooLarge());
}

// The text gives the file name and its byte size, then the byte cap and the value cap.
TEST(JsonLimits, RefusalTextNamesTheSizeAndTheCaps) {
    EXPECT_EQ(jsonTooLargeText("iqd.json", 20000, JsonLimits{16384, 512}),
              "iqd.json is too large: 20000 bytes (at most 16384 bytes and 512 values)");
}

}  // namespace
}  // namespace quorvan_net
