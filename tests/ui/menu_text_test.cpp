/*
 * Tests the text helpers behind the menu by feeding fixed inputs and comparing the exact strings
 * that come back. They cover receiver labels, rate and margin wording, the split of a fingerprint
 * into two lines, address-problem messages, NUL-separated combo item strings and the settings
 * warning lines. Any change in wording or punctuation in those helpers shows up here as a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/menu_text.h"

namespace quorvan_ui {
namespace {

// Every receiver gets serial "1234", so each expected label ends in " 1234"; only the name and the
// three flags vary between cases.
quorvan_net::Receiver receiver(const std::string& name, bool inUse, bool shared, bool running) {
    quorvan_net::Receiver r;
    r.serial = "1234";
    r.name = name;
    r.inUse = inUse;
    r.shared = shared;
    r.running = running;
    return r;
}

TEST(MenuText, ReceiverLabelNamesTheUseWithInUseFirst) {
    struct Case {
        quorvan_net::Receiver receiver;
        const char* label;
    };
    // Reading the cases: "in use" hides the shared and running flags, running alone adds nothing,
    // an empty name becomes "Receiver", and control bytes come out as lower-case \xNN escapes.
    const Case cases[] = {
        {receiver("RSPdx", false, false, false), "RSPdx 1234"},
        {receiver("", false, false, false), "Receiver 1234"},
        {receiver("RSPdx", true, true, true), "RSPdx 1234 (in use)"},
        {receiver("RSPdx", false, true, true), "RSPdx 1234 (shared, running)"},
        {receiver("RSPdx", false, true, false), "RSPdx 1234 (shared)"},
        {receiver("RSPdx", false, false, true), "RSPdx 1234"},
        // A NUL would make an item of its own in the combo's list, an escape steer a log.
        {receiver(std::string("A\0B\x1B[2J", 7), false, false, false), "A\\x00B\\x1b[2J 1234"},
    };
    for (const Case& c : cases) EXPECT_EQ(receiverLabel(c.receiver), c.label);
}

TEST(MenuText, RateLabelSwitchesUnitAtOneMegasample) {
    // The unit switches at exactly 1000000: 999999 stays in kS/s with three decimals, and trailing
    // zeros are dropped, so the result is "1 MS/s" and not "1.000 MS/s".
    EXPECT_EQ(rateLabel(2048000), "2.048 MS/s");
    EXPECT_EQ(rateLabel(1000000), "1 MS/s");
    EXPECT_EQ(rateLabel(999999), "999.999 kS/s");
    EXPECT_EQ(rateLabel(250000), "250 kS/s");
    EXPECT_EQ(rateLabel(10000000), "10 MS/s");
}

TEST(MenuText, MarginAndUsersTexts) {
    EXPECT_EQ(marginText(0), "lossless");
    EXPECT_EQ(marginText(20), "20 dB");
    // The count includes the local user: 2 users means 1 other. Any count of 1 or less, including
    // a negative one, gives no text.
    EXPECT_EQ(usersText(-1), "");
    EXPECT_EQ(usersText(1), "");
    EXPECT_EQ(usersText(2), " (1 other user)");
    EXPECT_EQ(usersText(3), " (2 other users)");
}

TEST(MenuText, FingerprintShowsAsTwoHalvesWithoutTheMiddleColon) {
    std::string fingerprint;
    // Builds 16 "AB" pairs then 16 "CD" pairs joined by ':', giving 32*2 + 31 = 95 characters.
    // Each half is 16 pairs plus 15 colons, 47 characters, and the colon at index 47 is dropped
    // between them.
    for (int k = 0; k < 32; ++k) fingerprint += (k == 0 ? "" : ":") + std::string(k < 16 ? "AB" : "CD");
    ASSERT_EQ(fingerprint.size(), 95u);
    const auto lines = fingerprintLines(fingerprint);
    EXPECT_EQ(lines.first.size(), 47u);
    EXPECT_EQ(lines.first.find("CD"), std::string::npos);
    EXPECT_EQ(lines.second.size(), 47u);
    EXPECT_EQ(lines.second.find("AB"), std::string::npos);
    EXPECT_EQ(lines.second.front(), 'C');

    // A fingerprint that fits on the first line leaves the second line empty.
    EXPECT_EQ(fingerprintLines("AB:CD"), std::make_pair(std::string("AB:CD"), std::string()));
    // Exactly 48 characters: the 48th is the separator, nothing follows it.
    EXPECT_EQ(fingerprintLines(std::string(48, 'A')).second, "");
}

TEST(MenuText, AddressProblemNamesTheFaultWithoutTheText) {
    // An empty expected text means no problem is reported, even for blank input or a bare host and
    // port. No message repeats the token from the input.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  ", ""},
        {"https://h:8073/#token=s3cret", ""},
        {"[::1]:35165", ""},
        {"https://", "no host"},
        {"http://127.0.0.1:", ""},
        {"http://127.0.0.1:35165:1", "unexpected ':' after the port"},
        {"http://h:70000/#token=s3cret", "port out of range"},
        {"ftp://h", "unknown scheme ftp"},
    };
    for (const auto& c : cases) EXPECT_EQ(addressProblemText(c.first), c.second) << c.first;
}

TEST(MenuText, ComboItemsEndEachItemAndTheListWithNul) {
    // Each item ends with a NUL and one more NUL closes the list, so an empty list is a single
    // NUL.
    EXPECT_EQ(comboItems({}), std::string(1, '\0'));
    EXPECT_EQ(comboItems({"a", "bc"}), std::string("a\0bc\0\0", 6));
}

// A settings file that cannot be made private: the menu says so and why, else nothing.
TEST(MenuText, SettingsWarningSaysTheyAreKeptForTheSessionAndWhy) {
    // No reason means no warning lines at all; otherwise the fixed heading comes first and the
    // reason is passed through unchanged.
    EXPECT_TRUE(settingsWarningLines("").empty());
    const std::string why = "cannot read /home/u/x.json: it is a symbolic link, which is not followed";
    const std::vector<std::string> lines = settingsWarningLines(why);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Settings and tokens are kept for this session only:");
    EXPECT_EQ(lines[1], why);
}

}  // namespace
}  // namespace quorvan_ui
