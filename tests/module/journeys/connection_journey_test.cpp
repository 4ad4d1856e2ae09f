// The connection panel as a user meets it: the first start, a typed address that is no
// address, a pasted link with a token, the saved server probed by itself, switching between
// two servers, and a server with its own certificate.

#include <sys/stat.h>

#include "journey.h"

namespace module_test {
namespace {

using ConnectionJourney = JourneyTest;

// Samplerate entries before any server has answered: eight full rates, then three narrow ones.
// Index 3 is "2 MS/s", which the first-start test expects both as the combo's value and as the
// host's rate of 2e6.
const std::vector<std::string> kDefaultRateItems = {
    "250 kS/s", "500 kS/s", "1 MS/s", "2 MS/s", "4 MS/s", "6 MS/s", "8 MS/s", "10 MS/s",
    "250 kS/s (narrow: a channel of the band)", "500 kS/s (narrow: a channel of the band)",
    "1 MS/s (narrow: a channel of the band)"};
// Quality entries from best to least data. A saved "margin" selects among them: margin 0 shows
// "Lossless" and 16 shows "16 dB" in the switching test. A first start picks index 5.
const std::vector<std::string> kQualityItems = {"Lossless", "26 dB (practically lossless)", "20 dB", "16 dB", "13 dB",
                                                "10 dB (least data)"};

// With no settings file, the panel must draw its widgets in a fixed top-to-bottom order and hold
// the defaults. On unload it must write a file with only the server, an empty server map and the
// DC choice.
TEST_F(ConnectionJourney, FirstStartWithoutSettingsShowsTheDefaultsInOrder) {
    loadAndSelect();
    const MenuFrame f = user.draw();
    ASSERT_TRUE(f.wellFormed()) << f.describe();

    const Widget* server = f.leftLabel("Server");
    const Widget* address = f.find(id::kAddress);
    const Widget* servers = f.find(id::kServers);
    const Widget* scan = f.find(id::kScan);
    const Widget* connect = f.find(id::kConnect);
    const Widget* rate = f.find(id::kRate);
    const Widget* quality = f.find(id::kMargin);
    const Widget* dc = f.find(id::kDc);
    const Widget* status = f.line(say::kConnectFirst);
    // Each widget is checked to exist first, because the order loop calls indexOf on each one and
    // the field checks below dereference them.
    for (const Widget* w : {server, address, servers, scan, connect, rate, quality, dc, status})
        ASSERT_NE(w, nullptr) << f.describe();
    const std::vector<const Widget*> order = {server, address, servers, scan, connect, rate, quality, dc, status};
    // Checking each neighbouring pair is enough to prove that the whole list runs in order, from
    // the server label down to the status line.
    for (size_t k = 1; k < order.size(); ++k) EXPECT_LT(f.indexOf(order[k - 1]), f.indexOf(order[k])) << f.describe();

    EXPECT_EQ(address->text, "");
    EXPECT_EQ(address->size, 1024);
    EXPECT_EQ(address->flags, 0);
    EXPECT_TRUE(address->fillWidth);
    EXPECT_TRUE(servers->items.empty());
    // An empty server list shows no entry, so both its value and its size are -1 rather than 0.
    EXPECT_EQ(servers->value, -1);
    EXPECT_EQ(servers->size, -1);
    EXPECT_EQ(scan->label, "Find servers on this network");
    EXPECT_TRUE(scan->forceSync);
    EXPECT_EQ(connect->label, "Connect");
    EXPECT_TRUE(connect->forceSync && connect->fillWidth);
    EXPECT_EQ(rate->items, kDefaultRateItems);
    // Value 3 picks "2 MS/s" from kDefaultRateItems, the same rate that hostSampleRate must report
    // below.
    EXPECT_EQ(rate->value, 3);
    EXPECT_NE(f.leftLabel("Samplerate"), nullptr);
    EXPECT_EQ(quality->items, kQualityItems);
    EXPECT_EQ(quality->value, 5);
    EXPECT_NE(f.leftLabel("Quality"), nullptr);
    EXPECT_EQ(dc->label, "Remove the DC spike");
    EXPECT_TRUE(dc->checked);
    EXPECT_FALSE(status->coloured);

    // Nothing else before a connection: no receiver, token, prompt, gains, or coloured line.
    for (const char* absent : {id::kReceiver, id::kClearToken, id::kTrust, id::kLna, id::kGrdb, id::kAgc, id::kTake})
        EXPECT_EQ(f.find(absent), nullptr) << absent << " in\n" << f.describe();
    // Before any connection, no widget may be coloured or disabled. A red, amber or greyed widget
    // here would mean that state leaked in at start.
    for (const Widget& w : f.widgets()) {
        EXPECT_FALSE(w.coloured) << w.text;
        EXPECT_FALSE(w.disabled) << w.id << w.text;
    }
    EXPECT_DOUBLE_EQ(hostSampleRate(), 2e6);

    unload();
    const nlohmann::json settings = readSettings();
    // The file is read only after unload, because that is when the first start must have written
    // exactly these three keys.
    EXPECT_EQ(settings, nlohmann::json::parse(R"({"server": "", "servers": {}, "dcRemove": true})"));
}

// Two kinds of input are refused without a probe: pressing Connect with an empty field, and an
// address that does not parse.
TEST_F(ConnectionJourney, AnAddressThatIsNoAddressIsSaidInRedAndNotProbed) {
    loadAndSelect();
    ASSERT_TRUE(user.click(id::kConnect));
    const MenuFrame refused = user.last();
    const Widget* nothingTyped = refused.line(say::kPasteALink);
    ASSERT_NE(nothingTyped, nullptr) << user.last().describe();
    EXPECT_TRUE(nothingTyped->hasColour(kRed));

    // A scheme and a port with nothing between them is the first malformed address.
    ASSERT_TRUE(user.type(id::kAddress, "http://:8073"));
    const MenuFrame f = user.last();
    const Widget* notAnAddress = f.line(say::kNotAnAddress);
    ASSERT_NE(notAnAddress, nullptr) << f.describe();
    EXPECT_TRUE(notAnAddress->hasColour(kRed));
    // Right under the field, before the server list.
    EXPECT_EQ(f.indexOf(notAnAddress), f.indexOf(f.find(id::kAddress)) + 1) << f.describe();
    EXPECT_EQ(f.find(id::kAddress)->text, "http://:8073");

    ASSERT_TRUE(user.click(id::kConnect));
    // The button still reads "Connect" rather than "Connecting...", which shows that no probe
    // started.
    EXPECT_EQ(user.last().find(id::kConnect)->label, "Connect");
    EXPECT_TRUE(user.last().hasLine(say::kPasteALink)) << user.last().describe();

    // A second colon after the port: named, and not probed either.
    ASSERT_TRUE(user.type(id::kAddress, "http://127.0.0.1:35165:1"));
    EXPECT_TRUE(user.last().hasLine(say::kNotAnAddress)) << user.last().describe();
    EXPECT_TRUE(user.last().hasLine("unexpected ':' after the port")) << user.last().describe();
    ASSERT_TRUE(user.click(id::kConnect));
    EXPECT_EQ(user.last().find(id::kConnect)->label, "Connect");
}

// Discovery runs on its own thread, so only the scan button waits. Its result depends on what
// answers on the local network, so either outcome is accepted.
TEST_F(ConnectionJourney, DiscoveryRunsBesideTheMenuAndSaysWhatAnswered) {
    loadAndSelect();
    ASSERT_TRUE(user.click(id::kScan));
    const MenuFrame started = user.last();
    const Widget* looking = started.find(id::kScan);
    EXPECT_EQ(looking->label, "Looking...");
    EXPECT_TRUE(looking->disabled);
    EXPECT_FALSE(user.last().find(id::kConnect)->disabled) << "only the discovery button waits";

    // The scan button getting its first label back marks the end of the discovery.
    ASSERT_TRUE(user.waitFor("the end of the discovery", [](const MenuFrame& f) {
        return f.find(id::kScan)->label == "Find servers on this network";
    }));
    const MenuFrame f = user.last();
    EXPECT_FALSE(f.find(id::kScan)->disabled);
    // Either nothing answered, said in amber, or what answered is listed as on this network.
    const Widget* none = f.line("No Quorvan server answered on this network");
    bool listed = false;
    for (const std::string& item : f.find(id::kServers)->items)
        listed = listed || (item.size() > 19 && item.compare(item.size() - 19, 19, "  (on this network)") == 0);
    // Comparing the two booleans with NE demands exactly one outcome: either the "no server" line
    // with nothing listed, or a listed server with no such line.
    EXPECT_NE(none != nullptr, listed) << f.describe();
    if (none != nullptr) {
        EXPECT_TRUE(none->hasColour(kAmber));
    }
}

TEST_F(ConnectionJourney, UnloadingDuringADiscoveryWaitsForItsThread) {
    loadAndSelect();
    ASSERT_TRUE(user.click(id::kScan));
    EXPECT_EQ(user.last().find(id::kScan)->label, "Looking...");
    // If unload hangs past 20 seconds, finishesWithin ends the whole test run instead of letting
    // it stall.
    finishesWithin("unloading during a discovery", [this] { unload(); }, std::chrono::seconds(20));
    for (const std::string& name : sigpath::sourceManager.getSourceNames()) EXPECT_NE(name, kSource);
}

TEST_F(ConnectionJourney, PastedLinkWithATokenIsStoredHiddenAndProbedAtOnce) {
    // This simulator requires the token, so the probe can only succeed if the token from the
    // pasted link is sent.
    startSim({"--token", kToken});
    loadAndSelect();
    ASSERT_TRUE(user.type(id::kAddress, plainUrl() + "/#token=" + kToken));

    // The field drops the token at once, the token line says one is kept, and the probe
    // runs without Connect being pressed.
    const MenuFrame pasted = user.last();
    EXPECT_EQ(pasted.find(id::kAddress)->text, plainUrl());
    const Widget* kept = pasted.line(say::kTokenKept);
    const Widget* clear = pasted.find(id::kClearToken);
    ASSERT_NE(kept, nullptr) << pasted.describe();
    ASSERT_NE(clear, nullptr) << pasted.describe();
    EXPECT_EQ(clear->label, "Clear");
    EXPECT_TRUE(clear->sameLine);
    EXPECT_EQ(pasted.indexOf(clear), pasted.indexOf(kept) + 1);
    ASSERT_TRUE(waitForReceivers());
    // The simulator logs each hello it receives. A non-empty match shows that the probe carried
    // the token.
    EXPECT_FALSE(sim->waitForLine("hello id=1 may=1").empty()) << "the probe did not carry the token";
    // The token may appear in no widget id, text or combo entry of the frame.
    for (const std::string& text : everyText(user.last())) EXPECT_EQ(text.find(kToken), std::string::npos) << text;

    // Stored only as its server's token, in a file only its owner may read.
    ASSERT_TRUE(waitForSettings("the token", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "token") == kToken;
    }));
    const nlohmann::json settings = readSettings();
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("server", std::string()), plainUrl());
    const std::string text = settings.dump();
    // find equal to rfind means the token occurs only once in the dumped file, under its server's
    // entry.
    EXPECT_EQ(text.find(kToken), text.rfind(kToken)) << text;
    struct stat info {};
    ASSERT_EQ(stat(settingsPath().c_str(), &info), 0);
    // Only the permission bits are compared: 0600 lets the owner read and write, and gives group
    // and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(user.click(id::kClearToken));
    EXPECT_FALSE(user.last().hasLine(say::kTokenKept)) << user.last().describe();
    EXPECT_EQ(user.last().find(id::kClearToken), nullptr);
    // The saved token becomes an empty string rather than being removed, because a removed member
    // would read as null and never equal "".
    EXPECT_TRUE(waitForSettings("the token cleared", [&](const nlohmann::json& j) {
        return savedField(j, plainUrl(), "token") == "";
    }));
}

TEST_F(ConnectionJourney, SavedServerIsProbedOnTheFirstFrameWithItsChoices) {
    startSim();
    // In this setup, saved tuner 2 shows as combo value 1. Rate 4000000 with narrowRate 0 shows "4
    // MS/s", margin 0 shows "Lossless", and dcRemove false leaves the DC box unchecked.
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "dcRemove": false, "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIMDUO001", "tuner": 2, "rate": 4000000.0, "narrowRate": 0.0, "margin": 0}}})");
    loadAndSelect();
    const MenuFrame first = user.draw();
    EXPECT_EQ(first.find(id::kAddress)->text, plainUrl());
    // The probe starts before the first frame's widgets (it takes far longer than a frame).
    EXPECT_EQ(first.find(id::kConnect)->label, "Connecting...");
    EXPECT_TRUE(first.find(id::kConnect)->disabled);
    EXPECT_FALSE(first.find(id::kDc)->checked);
    // The saved rate reaches the host before the probe has finished.
    EXPECT_DOUBLE_EQ(hostSampleRate(), 4e6);

    // Nobody presses Connect.
    ASSERT_TRUE(waitForReceivers());
    const MenuFrame f = user.last();
    const Widget* receiver = f.find(id::kReceiver);
    // Casting to size_t turns -1 into a huge number. This one check therefore rejects both "no
    // selection" and an out-of-range index before items is read.
    ASSERT_LT(size_t(receiver->value), receiver->items.size()) << f.describe();
    EXPECT_EQ(receiver->items[size_t(receiver->value)], "RSPduo SIMDUO001");
    ASSERT_NE(f.find(id::kTuner), nullptr) << f.describe();
    EXPECT_EQ(f.find(id::kTuner)->value, 1);
    const Widget* rate = f.find(id::kRate);
    EXPECT_EQ(rate->items.at(size_t(rate->value)), "4 MS/s");
    EXPECT_EQ(f.find(id::kMargin)->items.at(size_t(f.find(id::kMargin)->value)), "Lossless");
    EXPECT_TRUE(f.hasLine(say::kPressPlay)) << f.describe();
    EXPECT_FALSE(f.hasLine(say::kConnectFirst));
}

// The widget's shown entry, or "" when it shows none.
std::string shownItem(const MenuFrame& f, const char* stem) {
    const Widget* w = f.find(stem);
    // A value of -1, as the empty server list uses, or one past the last entry yields "" instead
    // of reading out of range.
    if (w == nullptr || w->value < 0 || size_t(w->value) >= w->items.size()) return {};
    return w->items[size_t(w->value)];
}

// Each server keeps its own receiver, rate, margin and gain choices. Typing or picking a server
// restores them before any connection, and connecting then lists that server's receivers.
TEST_F(ConnectionJourney, SwitchingServersRestoresEachServersChoicesBeforeConnecting) {
    startSim();
    startOtherSim();
    const std::string a = plainUrl(), b = url(*otherSim, false);
    // B's rate is 2048000, but its narrowRate of 500000 is non-zero, and the test expects the
    // narrow 500 kS/s entry and a host rate of 500000. A non-zero narrow rate therefore wins. A's
    // narrowRate of 0 leaves it at 4 MS/s.
    writeSettings(R"({"server": ")" + a + R"(", "servers": {")" + a +
                  R"(": {"serial": "SIMDUO001", "tuner": 2, "rate": 4000000.0, "narrowRate": 0.0, "margin": 0,
                         "lna": 3, "grdb": 30, "agc": false}, ")" +
                  b + R"(": {"serial": "SIMRTL001", "tuner": 1, "rate": 2048000.0, "narrowRate": 500000.0,
                         "margin": 16, "lna": 5, "grdb": 45, "agc": true}}})");
    loadAndSelect();
    ASSERT_TRUE(waitForReceivers());
    const MenuFrame onA = user.last();
    EXPECT_EQ(shownItem(onA, id::kReceiver), "RSPduo SIMDUO001");
    EXPECT_EQ(shownItem(onA, id::kRate), "4 MS/s");
    EXPECT_EQ(shownItem(onA, id::kMargin), "Lossless");
    ASSERT_NE(onA.find(id::kLna), nullptr) << onA.describe();
    EXPECT_EQ(onA.find(id::kLna)->value, 3);
    EXPECT_EQ(onA.find(id::kGrdb)->value, 30);
    EXPECT_FALSE(onA.find(id::kAgc)->checked);

    // Typing B's address brings B's choices at once, with nothing connected yet.
    ASSERT_TRUE(user.type(id::kAddress, b));
    const MenuFrame typed = user.last();
    // Changing the address drops the previous server's receivers until B is connected.
    EXPECT_EQ(typed.find(id::kReceiver), nullptr) << typed.describe();
    EXPECT_EQ(shownItem(typed, id::kRate), "500 kS/s (narrow: a channel of the band)");
    EXPECT_EQ(shownItem(typed, id::kMargin), "16 dB");
    EXPECT_EQ(typed.find(id::kConnect)->label, "Connect");
    EXPECT_TRUE(typed.hasLine(say::kConnectFirst));
    EXPECT_DOUBLE_EQ(hostSampleRate(), 500000);

    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(waitForReceivers());
    const MenuFrame onB = user.last();
    EXPECT_EQ(shownItem(onB, id::kReceiver), "RTL-SDR SIMRTL001");
    EXPECT_EQ(shownItem(onB, id::kRate), "500 kS/s (narrow: a channel of the band)");
    EXPECT_TRUE(onB.find(id::kAgc)->checked);

    // Both servers are in the list, sorted; picking A fills the field and its choices but
    // does not connect.
    const Widget* list = onB.find(id::kServers);
    // The list follows string order of the two addresses, with the smaller one first.
    ASSERT_EQ(list->items, (a < b ? std::vector<std::string>{a, b} : std::vector<std::string>{b, a}));
    EXPECT_EQ(list->items.at(size_t(list->value)), b);
    // Choosing A from the list fills the field and restores A's rate and margin, but must not
    // start a probe.
    ASSERT_TRUE(user.choose(id::kServers, a));
    const MenuFrame picked = user.last();
    EXPECT_EQ(picked.find(id::kAddress)->text, a);
    EXPECT_EQ(shownItem(picked, id::kServers), a);
    EXPECT_EQ(shownItem(picked, id::kRate), "4 MS/s");
    EXPECT_EQ(shownItem(picked, id::kMargin), "Lossless");
    EXPECT_EQ(picked.find(id::kReceiver), nullptr) << picked.describe();
    EXPECT_EQ(picked.find(id::kConnect)->label, "Connect");

    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(waitForReceivers());
    EXPECT_EQ(shownItem(user.last(), id::kReceiver), "RSPduo SIMDUO001");
    // A's saved tuner 2 shows as "Tuner 2", and its saved grdb of 30 comes back as well.
    EXPECT_EQ(shownItem(user.last(), id::kTuner), "Tuner 2");
    EXPECT_EQ(user.last().find(id::kGrdb)->value, 30);
}

TEST_F(ConnectionJourney, AnswerOfAServerLeftBehindIsIgnored) {
    // A answers slowly and has one receiver of its own; B has the usual five.
    startSim({"--upgrade-delay", "1500", "--receiver", "rtlsdr:LEFTBEHIND"});
    startOtherSim();
    loadAndSelect();
    ASSERT_TRUE(user.type(id::kAddress, plainUrl()));
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_EQ(user.last().find(id::kConnect)->label, "Connecting...");
    ASSERT_TRUE(user.type(id::kAddress, url(*otherSim, false)));
    // The test waits for A's slow probe to end before connecting to B, so A's late answer has
    // already arrived and been dropped when B's list is checked.
    ASSERT_TRUE(user.waitFor("A's probe to end", [](const MenuFrame& f) {
        return f.find(id::kConnect)->label == "Connect";
    }));
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(waitForReceivers());
    const std::vector<std::string> receivers = user.last().find(id::kReceiver)->items;
    // Five entries starting with the RSP1A show that the list is B's, not A's single LEFTBEHIND
    // receiver.
    ASSERT_EQ(receivers.size(), 5u) << user.last().describe();
    EXPECT_EQ(receivers[0], "RSP1A SIM1A0001");
}

TEST_F(ConnectionJourney, BlockedAddressIsSaidInRed) {
    startSim({"--block", "127.0.0.1"});
    loadAndSelect();
    ASSERT_TRUE(user.type(id::kAddress, plainUrl()));
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(user.waitForLine("Blocked by the server"));
    EXPECT_TRUE(user.last().line("Blocked by the server")->hasColour(kRed));
    EXPECT_EQ(user.last().find(id::kReceiver), nullptr);
}

// A self-signed server is refused with an amber warning, its fingerprint and a trust button.
// Trusting it saves the pin, lists the receivers and lets a stream run over TLS.
TEST_F(ConnectionJourney, OwnCertificateIsShownTrustedAndThenProbed) {
    startSim();
    const std::string fingerprint = sim->fingerprint();
    // The fingerprint must be 95 characters. The panel shows characters 0 to 46 on one line and 48
    // to 94 on the next, leaving out the character at 47.
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    loadAndSelect();
    ASSERT_TRUE(user.type(id::kAddress, tlsUrl()));
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(user.waitForLine(say::kOwnCertificate));

    const MenuFrame f = user.last();
    const Widget* warning = f.line(say::kOwnCertificate);
    EXPECT_TRUE(warning->hasColour(kAmber));
    const Widget* heading = f.line("SHA-256:");
    ASSERT_NE(heading, nullptr) << f.describe();
    const int at = f.indexOf(heading);
    const std::vector<Widget>& w = f.widgets();
    // The three lines after the heading are indexed directly, so the frame must hold at least at +
    // 4 widgets.
    ASSERT_LT(size_t(at + 3), w.size());
    EXPECT_EQ(w[size_t(at + 1)].text, fingerprint.substr(0, 47));
    EXPECT_EQ(w[size_t(at + 2)].text, fingerprint.substr(48));
    EXPECT_EQ(w[size_t(at + 3)].text, say::kTrustOnlyKnown);
    const Widget* trust = f.find(id::kTrust);
    ASSERT_NE(trust, nullptr) << f.describe();
    EXPECT_EQ(trust->label, "Trust this certificate");
    EXPECT_TRUE(trust->forceSync);
    EXPECT_FALSE(f.linesIn(kRed).empty()) << "the probe's failure is not shown\n" << f.describe();
    EXPECT_EQ(f.find(id::kReceiver), nullptr);

    ASSERT_TRUE(user.click(id::kTrust));
    EXPECT_FALSE(user.last().hasLine(say::kOwnCertificate));
    // Trusting clears the warning and every red line before the new probe answers.
    EXPECT_TRUE(user.last().linesIn(kRed).empty()) << user.last().describe();
    ASSERT_TRUE(waitForReceivers());
    EXPECT_TRUE(waitForSettings("the pin", [&](const nlohmann::json& j) {
        return savedField(j, tlsUrl(), "pin") == fingerprint;
    }));

    // The stream goes over TLS with the same pin.
    ASSERT_TRUE(pickReceiver(kRsp1a));
    ASSERT_TRUE(playAndWaitForStream());
}

// Builds settings in which the server is saved with only a pin, so the first frame probes it using
// that pin.
std::string savedPinSettings(const std::string& server, const std::string& pin) {
    return R"({"server": ")" + server + R"(", "servers": {")" + server + R"(": {"pin": ")" + pin + R"("}}})";
}

TEST_F(ConnectionJourney, AWrongSavedPinSaysSoAndTheNewCertificateCanBeTrusted) {
    startSim();
    const std::string fingerprint = sim->fingerprint();
    std::string wrongPin = fingerprint;
    // Changing only the first character, to '1' if it was '0' and to '0' otherwise, gives a pin of
    // the right length that is sure to differ.
    wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
    writeSettings(savedPinSettings(tlsUrl(), wrongPin));
    loadAndSelect();
    // The saved server is probed on the first frame, with its saved pin.
    ASSERT_TRUE(user.waitForLine(say::kOwnCertificate));
    const MenuFrame f = user.last();
    // The refusal names both the pin mismatch and the self-signed certificate.
    const Widget* error =
        f.line("certificate for 127.0.0.1 not trusted: the certificate does not match the pinned fingerprint; self-signed");
    ASSERT_NE(error, nullptr) << f.describe();
    EXPECT_TRUE(error->hasColour(kRed));
    EXPECT_TRUE(f.hasLine(fingerprint.substr(0, 47))) << f.describe();

    ASSERT_TRUE(user.click(id::kTrust));
    ASSERT_TRUE(waitForReceivers());
    EXPECT_TRUE(waitForSettings("the new pin", [&](const nlohmann::json& j) {
        return savedField(j, tlsUrl(), "pin") == fingerprint;
    }));
}

TEST_F(ConnectionJourney, AMalformedSavedPinIsNotSent) {
    startSim();
    writeSettings(savedPinSettings(tlsUrl(), "zz"));
    loadAndSelect();
    ASSERT_TRUE(user.waitForLine(say::kOwnCertificate));
    // Without a pin the refusal names only the certificate's own trouble.
    const MenuFrame f = user.last();
    // Unlike the wrong-pin message, this one lacks the pinned-fingerprint clause, which shows that
    // the malformed pin was left out.
    EXPECT_TRUE(f.hasLine("certificate for 127.0.0.1 not trusted: self-signed")) << f.describe();
    ASSERT_TRUE(user.click(id::kTrust));
    ASSERT_TRUE(waitForReceivers());
}

}  // namespace
}  // namespace module_test
