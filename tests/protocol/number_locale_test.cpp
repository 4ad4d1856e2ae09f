// Protocol numbers under a host locale whose decimal separator is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "protocol/control_messages.h"
#include "protocol/device_params.h"
#include "protocol/json_value.h"
#include "protocol/rate_text.h"

namespace quorvan_net {
namespace {

#ifdef _WIN32
// Windows and POSIX name the same comma-decimal locale differently.
constexpr char kCommaLocale[] = "German_Germany.1252";
#else
constexpr char kCommaLocale[] = "de_DE.UTF-8";
#endif

class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without this locale skips the test rather than failing it, since nothing could
        // be shown there.
        if (!std::setlocale(LC_NUMERIC, kCommaLocale)) GTEST_SKIP() << "the locale " << kCommaLocale << " is not installed";
        // The library's own strtod now stops at the point, so each test below can fail.
        char* end = nullptr;
        ASSERT_EQ(std::strtod("1.5", &end), 1.0);
    }
    // Restores the numeric locale so later tests in the same process do not run under the comma
    // locale.
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(CommaLocale, JsonNumbersKeepTheirFractions) {
    JsonValue value;
    // The hexadecimal float 0x1.8p1 is 1.5 times 2, which is 3, and the parser is expected to
    // accept it.
    ASSERT_TRUE(parseJsonDocument(R"({"a":1.5,"b":[2.25e3,-0.125],"c":0x1.8p1})", value));
    EXPECT_DOUBLE_EQ(numberMember(value, "a"), 1.5);
    EXPECT_DOUBLE_EQ(member(value, "b").items.at(0).number, 2250);
    EXPECT_DOUBLE_EQ(member(value, "b").items.at(1).number, -0.125);
    EXPECT_DOUBLE_EQ(numberMember(value, "c"), 3.0);
    // The comma form must fail even though it is the host locale's own way of writing 1.5.
    EXPECT_FALSE(parseJsonDocument("1,5", value)) << "the locale's form is not JSON";
}

TEST_F(CommaLocale, ChannelFrequencyTextKeepsItsFraction) {
    JsonValue chan;
    // Frequencies travel as strings, so their fractions pass through text parsing rather than JSON
    // number parsing.
    ASSERT_TRUE(parseJsonDocument(R"({"rf_hz":"100000000.5","centre_offset_hz":"-2.25"})", chan));
    EXPECT_DOUBLE_EQ(readChanMessage(chan).rfHz, 100000000.5);
    EXPECT_DOUBLE_EQ(readChanMessage(chan).centreOffsetHz, -2.25);
}

TEST_F(CommaLocale, TextsKeepTheirPoint) {
    EXPECT_EQ(rangesText({{1500, 2048500}}), "1.5 kHz - 2.0485 MHz");
    EXPECT_EQ(rateText(2048000), "2.048 MS/s");
    EXPECT_EQ(rateText(62500), "62.5 kS/s");
    // 100000500.4 is written as "100000500": rf_hz carries no fraction, so no locale separator can
    // leak into the message.
    EXPECT_EQ(channelRequestMessage(100000500.4, 48000, false),
              R"({"type":"channels","tuner":0,"list":[{"id":0,"rf_hz":"100000500","rate":48000}]})");
}

}  // namespace
}  // namespace quorvan_net
