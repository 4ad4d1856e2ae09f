/*
 * Tests the sample-rate menu entries built from a probed receiver, or from defaults when no
 * receiver is given. It also covers matching a stored rate to an entry, the fallback entry, and
 * adding a stored rate that no entry matches. Narrow entries stand for a channel cut from the band
 * and carry the narrow rate as their rate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/rate_choices.h"

namespace quorvan_ui {
namespace {

// The serial is a fixed "1". A maxRate of 0 sets no cap, as the tests below show when every probed
// rate is kept.
quorvan_net::Receiver withRates(std::vector<double> rates, double maxRate) {
    quorvan_net::Receiver r;
    r.serial = "1";
    r.rates = std::move(rates);
    r.maxRate = maxRate;
    return r;
}

std::vector<std::string> texts(const std::vector<RateEntry>& entries) { return rateItemTexts(entries); }

TEST(RateChoices, RatesAboveTheMaximumAreLeftOutAndNarrowOnesCutFromTheBand) {
    // 10 MS/s exceeds the 8 MS/s cap and is left out. The three narrow entries, 250 kS/s, 500 kS/s
    // and 1 MS/s, follow the band rates.
    const quorvan_net::Receiver r = withRates({2048000, 6000000, 10000000}, 8000000);
    EXPECT_EQ(texts(rateEntries(&r, true, true)),
              (std::vector<std::string>{"2.048 MS/s", "6 MS/s", "250 kS/s (narrow: a channel of the band)",
                                        "500 kS/s (narrow: a channel of the band)",
                                        "1 MS/s (narrow: a channel of the band)"}));
}

TEST(RateChoices, SmallBandUsesItsLargestRate) {
    // Two band rates and three narrow entries make 5. The last narrow entry, 1 MS/s, still fits
    // inside the 1.5 MS/s band.
    const quorvan_net::Receiver r = withRates({1000000, 1500000}, 0);
    const std::vector<RateEntry> entries = rateEntries(&r, true, true);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[4].narrow);
    EXPECT_EQ(entries[4].rate, 1000000);
}

TEST(RateChoices, ServerWithoutChannelsOffersNoNarrowEntries) {
    const quorvan_net::Receiver r = withRates({2000000, 8000000}, 0);
    // With the third argument false, no narrow entry is produced.
    for (const RateEntry& e : rateEntries(&r, true, false)) EXPECT_FALSE(e.narrow);
}

TEST(RateChoices, BeforeAProbeTheDefaultsAndThreeNarrowEntries) {
    // Without a receiver there are 8 default band rates, at indices 0 to 7 and running from 250
    // kS/s to 10 MS/s, followed by three narrow entries at 8 to 10.
    const std::vector<RateEntry> entries = rateEntries(nullptr, false, false);
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[0].rate, 250000);
    EXPECT_EQ(entries[7].rate, 10000000);
    EXPECT_FALSE(entries[7].narrow);
    EXPECT_TRUE(entries[8].narrow && entries[9].narrow && entries[10].narrow);
}

TEST(RateChoices, AReceiverWithNothingUsableStillOffersTwoMegasamples) {
    // The only rate is above the cap, so the list falls back to a single 2 MS/s entry rather than
    // being empty.
    const quorvan_net::Receiver r = withRates({6000000}, 4000000);
    const std::vector<RateEntry> entries = rateEntries(&r, true, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rate, 2000000);
}

TEST(RateChoices, MatchingAndFallback) {
    const std::vector<RateEntry> entries = rateEntries(nullptr, false, false);
    // A narrow value of 0 looks for a band entry, and a nonzero one looks for the narrow entry
    // with that rate. Rates that are not listed give -1. On the defaults the fallback is index 3,
    // while for the probed two-rate receiver it is 0.
    EXPECT_EQ(matchingRateIndex(entries, 4000000, 0), 4);
    EXPECT_EQ(matchingRateIndex(entries, 4000000, 500000), 9);  // narrow wins over the band rate
    EXPECT_EQ(matchingRateIndex(entries, 250000, 0), 0);
    EXPECT_EQ(matchingRateIndex(entries, 3000000, 0), -1);
    EXPECT_EQ(matchingRateIndex(entries, 2000000, 300000), -1);
    EXPECT_EQ(fallbackRateIndex(entries), 3);
    const quorvan_net::Receiver r = withRates({1000000, 1500000}, 0);
    EXPECT_EQ(fallbackRateIndex(rateEntries(&r, true, false)), 0);
}

TEST(RateChoices, AStoredChoiceOutsideTheDefaultsIsKeptAsAnEntry) {
    std::vector<RateEntry> entries = rateEntries(nullptr, false, false);
    const size_t before = entries.size();
    // A stored choice is appended and its new index, the old size, is returned. A nonzero narrow
    // rate appends a narrow entry holding that rate. A non-positive band rate with no narrow rate
    // appends nothing and returns -1, so the list grows by exactly two.
    EXPECT_EQ(appendStoredRate(entries, 2048000, 0), static_cast<int>(before));
    EXPECT_FALSE(entries.back().narrow);
    EXPECT_EQ(entries.back().rate, 2048000);
    EXPECT_EQ(appendStoredRate(entries, 2048000, 300000), static_cast<int>(before) + 1);
    EXPECT_TRUE(entries.back().narrow);
    EXPECT_EQ(entries.back().rate, 300000);
    // Nothing usable: the caller falls back to a listed entry.
    EXPECT_EQ(appendStoredRate(entries, -5, 0), -1);
    EXPECT_EQ(appendStoredRate(entries, 0, 0), -1);
    EXPECT_EQ(entries.size(), before + 2);
}

}  // namespace
}  // namespace quorvan_ui
