// Rates and quality margins as the menu and the command-line tool show them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "protocol/quality_margins.h"
#include "protocol/rate_text.h"

namespace quorvan_net {
namespace {

TEST(RateText, MegaSamplesFromOneMillionOnElseKiloSamples) {
    const std::pair<double, const char*> rows[] = {
        {2e6, "2 MS/s"},       {2.048e6, "2.048 MS/s"}, {10e6, "10 MS/s"},   {1e6, "1 MS/s"},
        {999999, "999.999 kS/s"}, {62500, "62.5 kS/s"},  {912e3, "912 kS/s"}, {250000, "250 kS/s"},
    };
    for (const auto& row : rows) EXPECT_EQ(rateText(row.first), row.second) << row.first;
    EXPECT_EQ(rateText(kDefaultRate), "2 MS/s");
}

TEST(QualityMargins, TheOfferedMarginsAndTheirTexts) {
    for (int margin : {0, 10, 13, 16, 20, 26}) EXPECT_TRUE(isQualityMargin(margin)) << margin;
    for (int margin : {-1, 1, 5, 11, 27, 30}) EXPECT_FALSE(isQualityMargin(margin)) << margin;
    EXPECT_EQ(kQualityMargins.front(), 0) << "lossless comes first";
    EXPECT_EQ(marginText(0), "lossless");
    EXPECT_EQ(marginText(13), "13 dB");
}

}  // namespace
}  // namespace quorvan_net
