/*
 * Checks the JSON reader's grammar, the values it builds, the member accessors and jsonQuote.
 * Tables of rejected and accepted documents fix the edges of what parseJsonDocument takes. Other
 * tests read typed fields through member, numberMember, intMember, stringMember and flagMember,
 * which return fallbacks instead of failing. The quoting tests check the escapes that are written
 * and that a quoted text reads back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/json_value.h"
#include "parsed_json.h"

namespace quorvan_net {
namespace {

using protocol_test::parsed;

class JsonRejected : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonRejected, FailsTheDocument) {
    JsonValue value;
    EXPECT_FALSE(parseJsonDocument(GetParam(), value));
}

// Among the refusals are trailing text or a NUL byte after the value, a form feed used as
// whitespace, numbers that overflow to infinity, nan and inf, unquoted keys, and nine nested
// arrays, while eight are accepted below.
INSTANTIATE_TEST_SUITE_P(
    Malformed, JsonRejected,
    ::testing::Values("", "   ", "{} x", "{\"a\":1,}", "[1,]", "-", "1e999", "-1e999", "[1,\f2]", "\f{}", "{\"a\" 1}",
                      "{a:1}", "[[[[[[[[[1]]]]]]]]]", "\"abc", "\"\\u12g4\"", "\"\\u12\"", "[1 2]", "{\"a\":}",
                      "tru", "[", "{", "nan", "-inf", std::string("[1]\0", 4), "[1]]"));

class JsonAccepted : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonAccepted, ParsesTheDocument) {
    JsonValue value;
    EXPECT_TRUE(parseJsonDocument(GetParam(), value));
}

// Leading and trailing whitespace, empty containers, bare scalars, -0 and a number ending in a dot
// are all accepted as whole documents.
INSTANTIATE_TEST_SUITE_P(WellFormed, JsonAccepted,
                         ::testing::Values(" \r\n\t{\"a\": [1, 2]}\n ", "{}", "[]", "[ \n ]", "{ }", "[[[[[[[[1]]]]]]]]",
                                           "null", "true", "\"\"", "-0", "1.", "2e3"));

TEST(JsonReader, BuildsKindsAndValues) {
    // Booleans have kind kBoolean but also carry 1 or 0 in number, which the numeric accessors
    // read.
    JsonValue value = parsed("{\"n\": -2.5, \"s\": \"x\", \"t\": true, \"f\": false, \"z\": null, \"a\": [1, \"b\"]}");
    EXPECT_EQ(value.kind, JsonValue::kObject);
    EXPECT_EQ(member(value, "n").kind, JsonValue::kNumber);
    EXPECT_DOUBLE_EQ(member(value, "n").number, -2.5);
    EXPECT_EQ(member(value, "s").text, "x");
    EXPECT_EQ(member(value, "t").kind, JsonValue::kBoolean);
    EXPECT_DOUBLE_EQ(member(value, "t").number, 1.0);
    EXPECT_DOUBLE_EQ(member(value, "f").number, 0.0);
    EXPECT_EQ(member(value, "z").kind, JsonValue::kNull);
    ASSERT_EQ(member(value, "a").items.size(), 2u);
    EXPECT_EQ(member(value, "a").items[1].text, "b");
}

TEST(JsonReader, RepeatedKeyKeepsTheLastValue) {
    // A later duplicate key replaces the earlier member instead of adding a second one.
    JsonValue value = parsed("{\"k\":1,\"k\":2}");
    EXPECT_EQ(value.members.size(), 1u);
    EXPECT_DOUBLE_EQ(numberMember(value, "k"), 2.0);
}

// Number text is converted as strtod reads it, so the hex form 0x10 gives 16 and leading zeros are
// allowed, even though the grammar refuses nan and inf.
TEST(JsonReader, NumbersAsStrtodReadsThem) {
    EXPECT_DOUBLE_EQ(parsed("0x10").number, 16.0);
    EXPECT_DOUBLE_EQ(parsed("007").number, 7.0);
    EXPECT_DOUBLE_EQ(parsed("1.7976931348623157e308").number, 1.7976931348623157e308);
}

TEST(JsonReader, StringEscapes) {
    EXPECT_EQ(parsed("\"\\u00e9\"").text, "\xC3\xA9");
    EXPECT_EQ(parsed("\"\\u0041\\u07FF\"").text, "A\xDF\xBF");
    EXPECT_EQ(parsed("\"\\ud83d\\ude00\"").text, "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(parsed("\"\\q\\\"\\\\\\/\"").text, "q\"\\/");
    EXPECT_EQ(parsed("\"\\b\\f\\n\\r\\t\"").text, "\b\f\n\r\t");
    EXPECT_EQ(parsed("\"raw\x01\xff\"").text, "raw\x01\xff");
}

// A failed parse resets the target to null, so its earlier member a now reads as 0.
TEST(JsonReader, FailureLeavesNoPartialValueBehind) {
    JsonValue value = parsed("{\"a\":1}");
    EXPECT_FALSE(parseJsonDocument("{\"b\":", value));
    EXPECT_EQ(numberMember(value, "a"), 0.0);
}

struct IntCase {
    const char* document;
    int expected;
};

class IntMemberCases : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntMemberCases, ConvertsOnlyIntegralNumbersInRange) {
    // 42 is the fallback. Only integral numbers within int range, and booleans, convert; 3e10,
    // 2147483648, 3.5, strings, null and a non-object all return 42.
    EXPECT_EQ(intMember(parsed(GetParam().document), "v", 42), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Members, IntMemberCases,
                         ::testing::Values(IntCase{"{\"v\":3.0}", 3}, IntCase{"{\"v\":3.5}", 42}, IntCase{"{\"v\":true}", 1},
                                           IntCase{"{\"v\":false}", 0}, IntCase{"{\"v\":\"3\"}", 42},
                                           IntCase{"{\"v\":3e10}", 42}, IntCase{"{\"v\":-2147483648}", -2147483647 - 1},
                                           IntCase{"{\"v\":2147483647}", 2147483647},
                                           IntCase{"{\"v\":2147483648}", 42}, IntCase{"{}", 42},
                                           IntCase{"{\"v\":null}", 42}, IntCase{"[3]", 42}));

TEST(JsonAccessors, NeverFail) {
    // stringMember gives empty text for anything but a string. flagMember is true for true or a
    // nonzero number and false for a string. numberMember reads booleans as 1 and strings as 0.
    JsonValue value = parsed("{\"s\":\"text\",\"n\":2,\"t\":true,\"zero\":0,\"o\":{\"i\":1}}");
    EXPECT_EQ(stringMember(value, "s"), "text");
    EXPECT_EQ(stringMember(value, "n"), "");
    EXPECT_EQ(stringMember(value, "missing"), "");
    EXPECT_TRUE(flagMember(value, "t"));
    EXPECT_TRUE(flagMember(value, "n"));
    EXPECT_FALSE(flagMember(value, "zero"));
    EXPECT_FALSE(flagMember(value, "s"));
    EXPECT_DOUBLE_EQ(numberMember(value, "t"), 1.0);
    EXPECT_DOUBLE_EQ(numberMember(value, "s"), 0.0);
    EXPECT_EQ(intMember(member(value, "o"), "i", 0), 1);
    // Lookups through non-objects give the shared null value.
    const JsonValue& missing = member(member(value, "s"), "x");
    EXPECT_EQ(missing.kind, JsonValue::kNull);
    // member returns a reference to one shared null value, so both misses have the same address.
    EXPECT_EQ(&missing, &member(value, "absent"));
}

TEST(JsonQuote, EscapesQuotesBackslashesAndControlBytes) {
    EXPECT_EQ(jsonQuote("a\"b\\c\nd"), "\"a\\\"b\\\\c\\u000ad\"");
    EXPECT_EQ(jsonQuote(std::string("\x00\x1f\x7f\xc3\xa9", 5)), "\"\\u0000\\u001f\x7f\xc3\xa9\"");
    EXPECT_EQ(jsonQuote(""), "\"\"");
}

// A tab, quote, backslash and slash all survive quoting and parsing unchanged.
TEST(JsonQuote, RoundTripsThroughTheReader) {
    const std::string original("tab\tquote\"slash\\/nul");
    EXPECT_EQ(parsed(jsonQuote(original)).text, original);
}

}  // namespace
}  // namespace quorvan_net
