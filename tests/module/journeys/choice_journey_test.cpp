// Choosing what to stream before pressing Play: receiver and tuner, the coverage line, the
// rate entries of each receiver (narrow channels too), and the qualities a server allows.

#include "journey.h"

namespace module_test {
namespace {

using ChoiceJourney = JourneyTest;

// Suffix the menu appends to each narrow-channel rate entry; the tests compare whole item strings,
// so any change to that wording in the menu must be made here too.
constexpr const char* kNarrow = " (narrow: a channel of the band)";

// Gives the text of the entry the widget has selected, using its value as an index into items; an
// absent widget or an index that is negative or past the end gives "", so a wrong menu fails the
// comparison instead of crashing.
std::string shownItem(const MenuFrame& f, const char* stem) {
    const Widget* w = f.find(stem);
    if (w == nullptr || w->value < 0 || size_t(w->value) >= w->items.size()) return {};
    return w->items[size_t(w->value)];
}

// Copies the widget's entries, or gives an empty list when the widget is absent, so EXPECT_EQ
// reports a mismatch rather than dereferencing null.
std::vector<std::string> itemsOf(const MenuFrame& f, const char* stem) {
    const Widget* w = f.find(stem);
    return w == nullptr ? std::vector<std::string>{} : w->items;
}

// The "Covers ..." line, or "" when there is none.
std::string coverage(const MenuFrame& f) {
    // Finds the text line by its prefix; the Airspy R2 case below expects "", meaning the menu
    // draws no coverage line for it.
    const Widget* w = f.lineStarting("Covers ");
    return w == nullptr ? std::string() : w->text;
}

// Connects to the simulator's five receivers and checks that each pick changes the tuner choice
// and the coverage line, and is saved as the server's serial.
TEST_F(ChoiceJourney, ReceiversTunersAndCoverageFollowThePick) {
    startSim();
    loadAndSelect();
    ASSERT_TRUE(connectTo(plainUrl()));
    const MenuFrame f = user.last();
    // One entry per receiver, model then serial, in the order the simulator lists them.
    EXPECT_EQ(itemsOf(f, id::kReceiver),
              (std::vector<std::string>{"RSP1A SIM1A0001", "RSPduo SIMDUO001", "RTL-SDR SIMRTL001", "Airspy HF+ SIMHFP001",
                                        "Airspy R2 SIMAIR001"}));
    // Nothing saved for this server: the first receiver is taken.
    EXPECT_EQ(f.find(id::kReceiver)->value, 0);
    EXPECT_NE(f.leftLabel("Receiver"), nullptr);
    // The RSP1A has a single tuner, so no tuner widget is drawn at all.
    EXPECT_EQ(f.find(id::kTuner), nullptr);
    EXPECT_EQ(coverage(f), "Covers 1 kHz - 2000 MHz");

    struct Case {
        const char* serial;
        bool tuners;
        const char* covers;
    };
    // The picks run in sequence, each from the one before; ending on the RSP1A returns to the
    // receiver taken at first, checking that a pick back restores its coverage.
    const Case cases[] = {
        {kRspDuo, true, "Covers 1 kHz - 2000 MHz"},
        {kRtlSdr, false, "Covers 24 MHz - 1800 MHz"},
        {kAirspyHf, false, "Covers 500 Hz - 31 MHz and 60 MHz - 260 MHz"},
        {kAirspy, false, ""},
        {kRsp1a, false, "Covers 1 kHz - 2000 MHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ASSERT_TRUE(pickReceiver(c.serial));
        const MenuFrame picked = user.last();
        EXPECT_NE(shownItem(picked, id::kReceiver).find(c.serial), std::string::npos);
        EXPECT_EQ(picked.find(id::kTuner) != nullptr, c.tuners) << picked.describe();
        EXPECT_EQ(coverage(picked), c.covers);
        EXPECT_TRUE(waitForSettings("the serial", [&](const nlohmann::json& j) {
            return savedField(j, plainUrl(), "serial") == c.serial;
        }));
    }

    // The tuner widget's value is zero-based while the saved tuner is one-based: choosing "Tuner
    // 2" gives value 1 but stores 2.
    ASSERT_TRUE(pickReceiver(kRspDuo));
    EXPECT_EQ(itemsOf(user.last(), id::kTuner), (std::vector<std::string>{"Tuner 1", "Tuner 2"}));
    EXPECT_EQ(user.last().find(id::kTuner)->value, 0);
    EXPECT_NE(user.last().leftLabel("Tuner"), nullptr);
    ASSERT_TRUE(user.choose(id::kTuner, "Tuner 2"));
    EXPECT_EQ(user.last().find(id::kTuner)->value, 1);
    EXPECT_TRUE(waitForSettings("tuner 2", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "tuner") == 2;
    }));
}

// Walks the rate list across three receivers: the wide entries change with each receiver, the
// narrow ones stay while the receiver's band is wide enough, and the host is told the rate
// actually delivered.
TEST_F(ChoiceJourney, RateEntriesFollowTheReceiverAndTheChoiceIsReportedAndSaved) {
    startSim();
    loadAndSelect();
    ASSERT_TRUE(connectTo(plainUrl()));
    EXPECT_EQ(itemsOf(user.last(), id::kRate),
              (std::vector<std::string>{"2 MS/s", "4 MS/s", "6 MS/s", "8 MS/s", "10 MS/s", std::string("250 kS/s") + kNarrow,
                                        std::string("500 kS/s") + kNarrow, std::string("1 MS/s") + kNarrow}));
    EXPECT_EQ(shownItem(user.last(), id::kRate), "2 MS/s");

    // A narrow channel: reported to the host as the rate it will deliver.
    ASSERT_TRUE(user.choose(id::kRate, std::string("1 MS/s") + kNarrow));
    EXPECT_DOUBLE_EQ(hostSampleRate(), 1e6);
    EXPECT_TRUE(waitForSettings("the narrow rate", [&](const nlohmann::json& j) {
        // A narrow choice is kept as two fields: rate stays the 2 MS/s band the channel is cut
        // from, and narrowRate holds the 1e6 the host sees.
        return savedField(j, plainUrl(), "narrowRate") == 1e6 && savedField(j, plainUrl(), "rate") == 2e6;
    }));

    // The RTL-SDR's band of 2.048 MS/s still holds that channel.
    ASSERT_TRUE(pickReceiver(kRtlSdr));
    EXPECT_EQ(itemsOf(user.last(), id::kRate),
              (std::vector<std::string>{"250 kS/s", "1.024 MS/s", "2.048 MS/s", "2.4 MS/s", "3.2 MS/s",
                                        std::string("250 kS/s") + kNarrow, std::string("500 kS/s") + kNarrow,
                                        std::string("1 MS/s") + kNarrow}));
    // The narrow 1 MS/s selection carries over from the previous receiver because it is still
    // offered.
    EXPECT_EQ(shownItem(user.last(), id::kRate), std::string("1 MS/s") + kNarrow);
    ASSERT_TRUE(user.choose(id::kRate, "2.4 MS/s"));
    EXPECT_DOUBLE_EQ(hostSampleRate(), 2.4e6);

    // The Airspy HF+'s band is 912 kS/s: no 1 MS/s channel, and 2.4 MS/s falls back to its first rate.
    ASSERT_TRUE(pickReceiver(kAirspyHf));
    EXPECT_EQ(itemsOf(user.last(), id::kRate),
              (std::vector<std::string>{"192 kS/s", "384 kS/s", "768 kS/s", "912 kS/s", std::string("250 kS/s") + kNarrow,
                                        std::string("500 kS/s") + kNarrow}));
    EXPECT_EQ(shownItem(user.last(), id::kRate), "192 kS/s");
    // The host's rate follows the fallback at once; the save afterwards clears narrowRate to 0
    // because a wide entry is now selected.
    EXPECT_DOUBLE_EQ(hostSampleRate(), 192000);
    EXPECT_TRUE(waitForSettings("the fallback rate", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "rate") == 192000.0 && savedField(j, plainUrl(), "narrowRate") == 0.0;
    }));
}

// Run with --no-channels, the simulator offers no narrow channels; the saved narrow 500 kS/s is
// shown until the probe answers, then dropped, leaving the saved wide 4 MS/s selected and
// reported.
TEST_F(ChoiceJourney, ServerWithoutChannelsDropsASavedNarrowRate) {
    startSim({"--no-channels"});
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIM1A0001", "rate": 4000000.0, "narrowRate": 500000.0}}})");
    loadAndSelect();
    // Before the probe answers, the narrow entries are offered and the saved one shown.
    EXPECT_EQ(shownItem(user.draw(), id::kRate), std::string("500 kS/s") + kNarrow);
    ASSERT_TRUE(waitForReceivers());
    const std::vector<std::string> items = itemsOf(user.last(), id::kRate);
    EXPECT_EQ(items, (std::vector<std::string>{"2 MS/s", "4 MS/s", "6 MS/s", "8 MS/s", "10 MS/s"}));
    EXPECT_EQ(shownItem(user.last(), id::kRate), "4 MS/s");
    EXPECT_DOUBLE_EQ(hostSampleRate(), 4e6);
    EXPECT_TRUE(waitForSettings("no narrow rate", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "narrowRate") == 0.0 && savedField(j, plainUrl(), "rate") == 4e6;
    }));
}

// Run with --max-margin 20, the simulator caps the quality: the six entries shown before
// connecting shrink to the four at 20 dB and below.
TEST_F(ChoiceJourney, QualityOffersWhatTheServerAllowsAndKeepsTheStoredOne) {
    startSim({"--max-margin", "20"});
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() + R"(": {"margin": 0}}})");
    loadAndSelect();
    // Not connected yet: all six.
    EXPECT_EQ(itemsOf(user.draw(), id::kMargin).size(), 6u);
    EXPECT_EQ(shownItem(user.last(), id::kMargin), "Lossless");

    ASSERT_TRUE(waitForReceivers());
    EXPECT_EQ(itemsOf(user.last(), id::kMargin),
              (std::vector<std::string>{"20 dB", "16 dB", "13 dB", "10 dB (least data)"}));
    // Lossless asked, 20 dB the best: shown as 20 dB, kept as asked until the user picks.
    EXPECT_EQ(shownItem(user.last(), id::kMargin), "20 dB");
    // Waiting for the probe's serial to reach the file means the margin read below comes from a
    // save that has already happened, so the 0 it finds is the kept value and not a stale file.
    EXPECT_TRUE(waitForSettings("the probe saved", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "serial") == kRsp1a;
    }));
    EXPECT_EQ(savedField(readSettings(), plainUrl(), "margin"), 0);

    ASSERT_TRUE(user.choose(id::kMargin, "13 dB"));
    EXPECT_EQ(shownItem(user.last(), id::kMargin), "13 dB");
    EXPECT_TRUE(waitForSettings("13 dB", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "margin") == 13;
    }));
}

// Rates that only appear once a receiver has answered must not be discarded by the shorter list
// shown before the connection; each case loads, checks, unloads, and checks the final save.
TEST_F(ChoiceJourney, SavedRateOfAReceiverSurvivesTheNextStartWhenTheReceiverOffersIt) {
    startSim();
    struct Case {
        const char* serial;
        double rate;
        const char* item;
    };
    // Rates the receivers offer, though not in the list shown before a connection.
    const Case cases[] = {
        {kRtlSdr, 2048000, "2.048 MS/s"},
        {kAirspyHf, 768000, "768 kS/s"},
        {kAirspy, 2500000, "2.5 MS/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() + R"(": {"serial": ")" +
                      c.serial + R"(", "rate": )" + std::to_string(c.rate) + "}}}");
        ASSERT_NO_FATAL_FAILURE(loadAndSelect());
        ASSERT_TRUE(waitForReceivers());
        EXPECT_EQ(shownItem(user.last(), id::kRate), c.item);
        EXPECT_DOUBLE_EQ(hostSampleRate(), c.rate);
        unload();
        EXPECT_EQ(savedField(readSettings(), plainUrl(), "rate"), c.rate);
    }
}

// A settings file with no reconnect field leaves the box unchecked; once checked, the choice is
// saved under the server and read back on the next load.
TEST_F(ChoiceJourney, ReconnectionIsKeptPerServerAndOffWhereNeverChosen) {
    startSim();
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIM1A0001"}}})");
    loadAndSelect();
    const MenuFrame f = user.draw();
    const Widget* box = f.find(id::kReconnect);
    ASSERT_NE(box, nullptr) << f.describe();
    EXPECT_EQ(box->label, "Reconnect when the connection drops");
    EXPECT_FALSE(box->checked) << "a settings file without it keeps streams ending on a loss";
    // Menu order is checked through positions in the frame: the box sits after the quality widget
    // and before the DC widget.
    EXPECT_LT(f.indexOf(f.find(id::kMargin)), f.indexOf(box));
    EXPECT_LT(f.indexOf(box), f.indexOf(f.find(id::kDc)));

    ASSERT_TRUE(user.check(id::kReconnect, true));
    EXPECT_TRUE(user.draw().find(id::kReconnect)->checked);
    EXPECT_TRUE(waitForSettings("reconnection on", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "reconnect") == true;
    }));
    unload();
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    const MenuFrame later = user.draw();
    const Widget* again = later.find(id::kReconnect);
    ASSERT_NE(again, nullptr) << later.describe();
    EXPECT_TRUE(again->checked) << "loaded with the server's other choices";
}

// Stored values the tables do not hold: margin 12 is shown as "10 dB (least data)" and tuner 5 as
// "Tuner 2", while rate 3 MS/s is kept until the RSPduo's list is known and then gives way to 2
// MS/s.
TEST_F(ChoiceJourney, StoredValuesOutsideTheirTablesAreCorrected) {
    startSim();
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIMDUO001", "margin": 12, "tuner": 5, "rate": 3000000.0}}})");
    loadAndSelect();
    const MenuFrame f = user.draw();
    EXPECT_EQ(shownItem(f, id::kMargin), "10 dB (least data)");
    // Before the receiver is known a stored rate is kept as it is...
    EXPECT_EQ(shownItem(f, id::kRate), "3 MS/s");
    ASSERT_TRUE(waitForReceivers());
    EXPECT_EQ(shownItem(user.last(), id::kTuner), "Tuner 2");
    // ...and one the receiver does not offer gives way to the 2 MS/s entry.
    EXPECT_EQ(shownItem(user.last(), id::kRate), "2 MS/s");
    EXPECT_DOUBLE_EQ(hostSampleRate(), 2e6);
}

}  // namespace
}  // namespace module_test
