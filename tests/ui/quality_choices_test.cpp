/*
 * Tests the quality menu that is built from the server's best margin and the stored margin, and
 * the mapping from a picked index back to a margin. marginIndex places the margins in a fixed
 * table, 0, 26, 20, 16, 13 and 10, at indices 0 to 5. The offer runs from the server's best entry
 * to the last one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ui/quality_choices.h"

namespace quorvan_ui {
namespace {

TEST(QualityChoices, OffersFromTheServersBestAndShowsTheStoredMargin) {
    struct Case {
        int best;
        int margin;
        const char* firstItem;
        size_t items;
        int shown;
    };
    // The item count is 6 minus marginIndex(best): best 20 is index 2, giving 4 items. The shown
    // value is marginIndex(margin) minus marginIndex(best), but never below 0. For best 20 and
    // margin 12, the unknown 12 maps to index 5, so 5 - 2 = 3.
    const Case cases[] = {
        {0, 10, "Lossless", 6, 5},
        {0, 0, "Lossless", 6, 0},
        {26, 26, "26 dB (practically lossless)", 5, 0},
        {20, 16, "20 dB", 4, 1},
        {20, 0, "20 dB", 4, 0},   // better than allowed: the server's best, until picked
        {20, 12, "20 dB", 4, 3},  // not in the table: the least data
        {13, 10, "13 dB", 2, 1},
        {7, 10, "10 dB (least data)", 1, 0},
    };
    for (const Case& c : cases) {
        const QualityChoice choice = qualityChoice(c.best, c.margin);
        SCOPED_TRACE(std::to_string(c.best) + "/" + std::to_string(c.margin));
        ASSERT_EQ(choice.items.size(), c.items);
        EXPECT_EQ(choice.items.front(), c.firstItem);
        EXPECT_EQ(choice.items.back(), "10 dB (least data)");
        EXPECT_EQ(choice.shown, c.shown);
    }
}

TEST(QualityChoices, PickedMarginStaysWithinTheOffer) {
    // first is 2, so index 0 picks 20 and index 3 reaches the table end, 10. Indices outside the
    // offer are clamped to its first or last entry, even at INT_MIN and INT_MAX.
    const int first = marginIndex(20);
    EXPECT_EQ(pickedMargin(first, 0), 20);
    EXPECT_EQ(pickedMargin(first, 1), 16);
    EXPECT_EQ(pickedMargin(first, 3), 10);
    // A remote user's index can be anything.
    EXPECT_EQ(pickedMargin(first, 9), 10);
    EXPECT_EQ(pickedMargin(first, -1), 20);
    EXPECT_EQ(pickedMargin(first, INT_MAX), 10);
    EXPECT_EQ(pickedMargin(first, INT_MIN), 20);
}

TEST(QualityChoices, MarginIndexOfEveryEntryAndOthers) {
    // Margins missing from the table, including negative ones, map to the last index, 5.
    const std::vector<std::pair<int, int>> cases{{0, 0}, {26, 1}, {20, 2}, {16, 3}, {13, 4}, {10, 5}, {12, 5}, {-3, 5}};
    for (const auto& [margin, index] : cases) EXPECT_EQ(marginIndex(margin), index) << margin;
}

}  // namespace
}  // namespace quorvan_ui
