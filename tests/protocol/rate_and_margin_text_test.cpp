// Rates and quality margins as the menu and the command-line tool show them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"
#include "protocol/timeline_text.h"

namespace quorvan_net {
namespace {

// The unit switches at exactly one million: 999999 stays in kS/s with three decimals. Trailing
// zeros are dropped, so 2e6 shows as "2 MS/s".
TEST(RateText, MegaSamplesFromOneMillionOnElseKiloSamples) {
    const std::pair<double, const char*> rows[] = {
        {2e6, "2 MS/s"},       {2.048e6, "2.048 MS/s"}, {10e6, "10 MS/s"},   {1e6, "1 MS/s"},
        {999999, "999.999 kS/s"}, {62500, "62.5 kS/s"},  {912e3, "912 kS/s"}, {250000, "250 kS/s"},
    };
    for (const auto& row : rows) EXPECT_EQ(rateText(row.first), row.second) << row.first;
    EXPECT_EQ(rateText(kDefaultRate), "2 MS/s");
}

TEST(QualityMargins, TheOfferedMarginsAndTheirTexts) {
    // Only the listed margins are offered; values between them, such as 11, and values outside
    // them are refused.
    for (int margin : {0, 10, 13, 16, 20, 26}) EXPECT_TRUE(isQualityMargin(margin)) << margin;
    for (int margin : {-1, 1, 5, 11, 27, 30}) EXPECT_FALSE(isQualityMargin(margin)) << margin;
    EXPECT_EQ(kQualityMargins.front(), 0) << "lossless comes first";
    EXPECT_EQ(marginText(0), "lossless");
    EXPECT_EQ(marginText(13), "13 dB");
}

TEST(TimelineText, GapsAndLagAsUsersReadThem) {
    // No gaps gives empty text, one gap takes the singular, and seconds show two decimals, so
    // 384.004 becomes 384.00.
    const std::pair<std::pair<uint64_t, double>, const char*> gaps[] = {
        {{0, 0}, ""}, {{1, 0.02}, "1 gap, 0.02 s lost"}, {{3, 1.25}, "3 gaps, 1.25 s lost"},
        {{12, 384.004}, "12 gaps, 384.00 s lost"},
    };
    for (const auto& row : gaps) EXPECT_EQ(gapsText(row.first.first, row.first.second), row.second);
    // A lag of up to 1.0 s, inclusive, shows nothing; above that one decimal is shown, so 44.26
    // becomes 44.3.
    const std::pair<double, const char*> lags[] = {
        {0, ""}, {0.4, ""}, {1.0, ""}, {1.04, "1.0 s behind the server"}, {44.26, "44.3 s behind the server"},
    };
    for (const auto& row : lags) EXPECT_EQ(lagText(row.first), row.second) << row.first;
}

}  // namespace
}  // namespace quorvan_net
