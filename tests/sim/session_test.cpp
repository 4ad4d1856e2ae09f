// Greeting, device list, selection, start and parameter records, against quorvan-sim.
#include <gtest/gtest.h>

#include "support/sim_fixture.h"

namespace sim_test {
namespace {

using quorvan_net::JsonValue;
using quorvan_net::intMember;
using quorvan_net::member;
using quorvan_net::numberMember;
using quorvan_net::stringMember;

// Fixture for the tests that take no parameter; every test starts its own simulator through
// startSim before connecting.
class SessionTest : public SimFixture {};

// Looks through the welcome's features array for a string item equal to "channels"; items of any
// other kind are skipped, so a non-string "channels" does not count.
bool hasChannelsFeature(const JsonValue& welcome) {
    for (const auto& f : member(welcome, "features").items)
        if (f.kind == JsonValue::kString && f.text == "channels") return true;
    return false;
}

// One welcome scenario: the command-line options passed to the simulator, whether the welcome
// should list the channels feature, and the max_margin it should report.
struct WelcomeCase {
    std::vector<std::string> args;
    bool channels;
    int maxMargin;
};

// Lets gtest name a failing case by its options; the default case has no options and prints
// nothing.
std::ostream& operator<<(std::ostream& out, const WelcomeCase& c) {
    for (const auto& a : c.args) out << a << " ";
    return out;
}

class WelcomeTest : public SimFixture, public ::testing::WithParamInterface<WelcomeCase> {};

TEST_P(WelcomeTest, WelcomeStatesFeaturesAndBestMargin) {
    startSim(GetParam().args);
    auto c = connect();
    EXPECT_EQ(hasChannelsFeature(c->welcome), GetParam().channels);
    // The fallback -1 differs from every expected value, so a missing max_margin fails instead of
    // passing as 0.
    EXPECT_EQ(intMember(c->welcome, "max_margin", -1), GetParam().maxMargin);
    EXPECT_EQ(stringMember(c->welcome, "protocol"), "quorvan-iq");
}

// Without options the server offers channels and a best margin of 0; --no-channels removes only
// the feature, and --max-margin 20 changes only the margin.
INSTANTIATE_TEST_SUITE_P(Options, WelcomeTest,
                         ::testing::Values(WelcomeCase{{}, true, 0}, WelcomeCase{{"--no-channels"}, false, 0},
                                           WelcomeCase{{"--max-margin", "20"}, true, 20}));

TEST_F(SessionTest, DeviceListDescribesEveryDefaultReceiver) {
    startSim();
    auto c = connect();
    struct Expected {
        const char* serial;
        int hwVer;
        double maxRate;
        const char* name;
    };
    // Listed in the order the server sends the devices, because the loop pairs entry i with device
    // i.
    const Expected expected[] = {{"SIM1A0001", 255, 10e6, "RSP1A"},
                                 {"SIMDUO001", 3, 8e6, "RSPduo"},
                                 {"SIMRTL001", 129, 3.2e6, "RTL-SDR"},
                                 {"SIMHFP001", 130, 912e3, "Airspy HF+"},
                                 {"SIMAIR001", 131, 10e6, "Airspy R2"}};
    const auto& list = member(c->devices, "devices").items;
    // ASSERT rather than EXPECT: the loop indexes expected[i], which would overrun if the server
    // sent more devices.
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].serial);
        EXPECT_EQ(stringMember(list[i], "serial"), expected[i].serial);
        EXPECT_EQ(intMember(list[i], "hwVer", 0), expected[i].hwVer);
        EXPECT_EQ(numberMember(list[i], "max_rate"), expected[i].maxRate);
        EXPECT_EQ(stringMember(member(list[i], "usb"), "name"), expected[i].name);
        // No client has started anything yet, so no receiver may be reported busy.
        EXPECT_FALSE(quorvan_net::flagMember(list[i], "busy"));
        const auto& rates = member(list[i], "rates").items;
        ASSERT_FALSE(rates.empty());
        // Every advertised rate must be at most the receiver's max_rate, for example at most 3.2e6
        // for the RTL-SDR entry.
        for (const auto& r : rates) EXPECT_LE(r.number, expected[i].maxRate);
    }
}

TEST_F(SessionTest, ReceiverListOptionReplacesTheDefaults) {
    // The --receiver options replace all five defaults and keep their order; the rtlsdr kind gets
    // the same hwVer, 129, as the default RTL-SDR.
    startSim({"--receiver", "rtlsdr:R1", "--receiver", "rsp1a:S1"});
    auto c = connect();
    const auto& list = member(c->devices, "devices").items;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(stringMember(list[0], "serial"), "R1");
    EXPECT_EQ(intMember(list[0], "hwVer", 0), 129);
    EXPECT_EQ(stringMember(list[1], "serial"), "S1");
}

struct InfoCase {
    const char* serial;
    const char* member;
};

std::ostream& operator<<(std::ostream& out, const InfoCase& c) { return out << c.serial; }

class InfoTest : public SimFixture, public ::testing::WithParamInterface<InfoCase> {};

// Only the three non-SDRplay receivers are instantiated; SdrplayReceiversSendNoInfo checks the
// other side.
TEST_P(InfoTest, SelectingAReceiverOutsideTheGainReductionFamilySendsItsInfo) {
    startSim();
    auto c = connect();
    auto reply = c->call("SelectDevice", serialArgs(GetParam().serial));
    // The fallback 1 makes a reply without err count as a failure.
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    const JsonValue info = c->waitFor("info");
    EXPECT_EQ(member(info, GetParam().member).kind, JsonValue::kObject);
}

INSTANTIATE_TEST_SUITE_P(Families, InfoTest,
                         ::testing::Values(InfoCase{"SIMRTL001", "rtlsdr"}, InfoCase{"SIMHFP001", "airspyhf"},
                                           InfoCase{"SIMAIR001", "airspy"}));

// Each selection is followed by its own info message, so waitFor("info") returns the table of the
// receiver just selected.
TEST_F(SessionTest, InfoTablesCarryTheGainSteps) {
    startSim();
    auto c = connect();
    c->call("SelectDevice", serialArgs("SIMRTL001"));
    const JsonValue rtl = member(c->waitFor("info"), "rtlsdr");
    const auto& gains = member(rtl, "gainsTenthDb").items;
    // 29 gain steps running from 0 to 496, counted in tenths of a dB.
    ASSERT_EQ(gains.size(), 29u);
    EXPECT_EQ(gains.front().number, 0);
    EXPECT_EQ(gains.back().number, 496);
    EXPECT_GT(numberMember(rtl, "tunerMaxHz"), numberMember(rtl, "tunerMinHz"));

    c->call("SelectDevice", serialArgs("SIMHFP001"));
    const JsonValue hf = member(c->waitFor("info"), "airspyhf");
    EXPECT_EQ(member(hf, "attDb").items.size(), 9u);

    c->call("SelectDevice", serialArgs("SIMAIR001"));
    EXPECT_EQ(intMember(member(c->waitFor("info"), "airspy"), "numGains", 0), 22);
}

// The GetDeviceParams round trip gives any info message sent after the selection time to arrive
// before texts is scanned.
TEST_F(SessionTest, SdrplayReceiversSendNoInfo) {
    startSim();
    auto c = connect();
    c->call("SelectDevice", serialArgs("SIM1A0001"));
    c->call("GetDeviceParams");
    for (const auto& t : c->texts) EXPECT_NE(stringMember(t, "type"), "info");
}

TEST_F(SessionTest, UnknownSerialIsRefused) {
    startSim();
    auto c = connect();
    auto reply = c->call("SelectDevice", serialArgs("NOSUCH"));
    // Here the fallback is 0, so a reply without err fails the check for 1.
    EXPECT_EQ(intMember(reply, "err", 0), 1);
    EXPECT_EQ(stringMember(reply, "lastError"), "no such device");
}

TEST_F(SessionTest, CallsBeforeSelectionAreRefused) {
    startSim();
    auto c = connect();
    // Each of these calls needs a selected device and must give the same refusal.
    for (const char* fn : {"GetDeviceParams", "Init", "Update", "TakeControl"}) {
        SCOPED_TRACE(fn);
        auto reply = c->call(fn);
        EXPECT_EQ(intMember(reply, "err", 0), 1);
        EXPECT_EQ(stringMember(reply, "lastError"), "no device selected");
    }
}

// The sizes are lengths of the base64 text in the reply, not of the decoded records.
TEST_F(SessionTest, ParameterRecordsHaveTheirSizesAndTheDualTunerGetsTwo) {
    startSim();
    auto c = connect();
    c->call("SelectDevice", serialArgs("SIM1A0001"));
    auto single = c->call("GetDeviceParams");
    EXPECT_EQ(stringMember(single, "dev").size(), 88u);
    EXPECT_EQ(stringMember(single, "a").size(), 192u);
    // A single-tuner receiver gets no second tuner record, so b is null.
    EXPECT_EQ(member(single, "b").kind, JsonValue::kNull);

    // The second argument, 2, is what the dual-tuner receiver is selected with; the reply then
    // carries a and b records of the same size.
    c->call("SelectDevice", serialArgs("SIMDUO001", 2));
    auto dual = c->call("GetDeviceParams");
    EXPECT_EQ(stringMember(dual, "a").size(), 192u);
    EXPECT_EQ(stringMember(dual, "b").size(), 192u);
}

TEST_F(SessionTest, StartingAReceiverAnnouncesControlParamsAndStream) {
    startSim();
    auto c = connect();
    auto reply = c->start("SIM1A0001", 2e6, 100.1e6);
    ASSERT_EQ(intMember(reply, "err", 1), 0) << stringMember(reply, "lastError");
    // Offset 8 of the device record holds the sample rate, and offset 40 of the tuner record holds
    // the RF frequency.
    EXPECT_EQ(recordDouble(base64Decode(stringMember(reply, "dev")), 8), 2e6);
    EXPECT_EQ(recordDouble(base64Decode(stringMember(reply, "a")), 40), 100.1e6);

    JsonValue control = c->waitFor("control");  // after the selection: not yet running
    EXPECT_TRUE(quorvan_net::flagMember(control, "you"));
    control = c->waitFor("control");
    EXPECT_TRUE(quorvan_net::flagMember(control, "running"));
    EXPECT_TRUE(quorvan_net::flagMember(control, "controlled"));
    EXPECT_EQ(intMember(control, "users", 0), 1);
    const JsonValue params = c->waitFor("params");
    EXPECT_EQ(recordDouble(base64Decode(stringMember(params, "a")), 40), 100.1e6);
    const JsonValue stream = c->waitFor("stream");
    EXPECT_EQ(intMember(stream, "tuner", -1), 0);
    EXPECT_EQ(numberMember(stream, "sample_rate"), 2e6);
    // The stream starts with a format announcement, so the first item received is a full-band
    // format and not a packet.
    c->pumpPackets(3);
    EXPECT_EQ(c->items.front().kind, quorvan_net::StreamItem::Kind::kFullBandFormat);
}

TEST_F(SessionTest, SecondTunerIsDrivenByTheBRecord) {
    startSim();
    auto c = connect();
    // With tuner 2 the frequency goes into the b record, and the a record keeps a different value.
    auto reply = c->start("SIMDUO001", 2e6, 101.5e6, 2);
    ASSERT_EQ(intMember(reply, "err", 1), 0) << stringMember(reply, "lastError");
    EXPECT_EQ(recordDouble(base64Decode(stringMember(reply, "b")), 40), 101.5e6);
    EXPECT_NE(recordDouble(base64Decode(stringMember(reply, "a")), 40), 101.5e6);
    // The simulator's receivers listing confirms that the dual receiver runs at the requested rate
    // and frequency, with one user who is the controller.
    EXPECT_NE(sim->command("receivers").find("serial=SIMDUO001 running=1 users=1 controller=1 rate=2000000 rf=101500000"),
              std::string::npos);
}

// One refused start: the receiver, the rate and frequency asked for, and the start of the expected
// error text.
struct InitRefusal {
    const char* serial;
    double rate;
    double rf;
    const char* errorStart;
};

std::ostream& operator<<(std::ostream& out, const InitRefusal& c) {
    return out << c.serial << " " << c.rate << " S/s " << c.rf << " Hz";
}

class InitRefusalTest : public SimFixture, public ::testing::WithParamInterface<InitRefusal> {};

TEST_P(InitRefusalTest, InitOutsideTheReceiversLimitsIsRefused) {
    startSim();
    auto c = connect();
    auto reply = c->start(GetParam().serial, GetParam().rate, GetParam().rf);
    EXPECT_EQ(intMember(reply, "err", 0), 1);
    // rfind(prefix, 0) == 0 tests that lastError begins with the prefix.
    EXPECT_EQ(stringMember(reply, "lastError").rfind(GetParam().errorStart, 0), 0u) << stringMember(reply, "lastError");
    // A refused Init must leave every receiver stopped.
    EXPECT_EQ(sim->command("receivers").find("running=1"), std::string::npos);
}

// The rates 12e6 and 4e6 are above the max_rate of RSP1A (10e6) and RTL-SDR (3.2e6); the frequency
// cases lie outside each receiver's tuning range.
INSTANTIATE_TEST_SUITE_P(
    Limits, InitRefusalTest,
    ::testing::Values(InitRefusal{"SIM1A0001", 12e6, 100e6, "sample rate"},
                      InitRefusal{"SIMRTL001", 4e6, 100e6, "sample rate"},
                      InitRefusal{"SIMRTL001", 2.048e6, 10e6, "frequency"},
                      InitRefusal{"SIMHFP001", 768e3, 45e6, "frequency"},
                      InitRefusal{"SIM1A0001", 2e6, 3e9, "frequency"}));

TEST_F(SessionTest, UpdateChangesGainsAndTheRecordsReportThem) {
    startSim();
    auto c = connect();
    ASSERT_EQ(intMember(c->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    // Starts from the record that start left, so only the three edited fields differ.
    std::vector<uint8_t> rec = c->tunerRecord;
    setRecordInt32(rec, 12, 50);  // gain reduction
    rec[16] = 3;                  // LNA state
    setRecordInt32(rec, 80, 0);   // AGC off
    // The combined reason has to cover all three edited fields, since the reply and the receivers
    // line are checked for each of them.
    auto reply = c->call("Update", ",\"tuner\":1,\"reason\":" + std::to_string(0x8000 | 0x1000000) + ",\"ext1\":0" +
                                       recordArgs(c->devRecord, rec));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    const auto a = base64Decode(stringMember(reply, "a"));
    EXPECT_EQ(recordInt32(a, 12), 50);
    EXPECT_EQ(a[16], 3);
    EXPECT_EQ(recordInt32(a, 80), 0);
    EXPECT_NE(sim->command("receivers").find("gr=50 lna=3 agc=0"), std::string::npos);
}

TEST_F(SessionTest, UpdateAppliesOnlyTheFieldsItsReasonNames) {
    startSim();
    auto c = connect();
    ASSERT_EQ(intMember(c->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    std::vector<uint8_t> rec = c->tunerRecord;
    setRecordDouble(rec, 40, 101e6);
    setRecordInt32(rec, 12, 30);
    // The test expects reason 131072 to carry the frequency at offset 40 but not the gain
    // reduction at offset 12.
    auto reply = c->call("Update", ",\"tuner\":1,\"reason\":131072,\"ext1\":0" + recordArgs(c->devRecord, rec));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    const auto a = base64Decode(stringMember(reply, "a"));
    EXPECT_EQ(recordDouble(a, 40), 101e6);
    // 40 is the gain reduction that start left in the record; the edited 30 must be ignored.
    EXPECT_EQ(recordInt32(a, 12), 40) << "gain reduction changed without the gain reason";
}

// serverBest is the simulator's --max-margin, asked is the client's min_margin, and applied is
// what the server replies.
struct MarginCase {
    int serverBest;
    int asked;
    int applied;
};

std::ostream& operator<<(std::ostream& out, const MarginCase& c) {
    return out << "best " << c.serverBest << " asked " << c.asked;
}

class MarginTest : public SimFixture, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(MarginTest, MinimumMarginIsAnsweredWithTheAppliedMargin) {
    startSim({"--max-margin", std::to_string(GetParam().serverBest)});
    auto c = connect();
    c->send("{\"type\":\"set_min_margin\",\"min_margin\":" + std::to_string(GetParam().asked) + "}");
    const JsonValue m = c->waitFor("min_margin");
    EXPECT_EQ(intMember(m, "min_margin", -1), GetParam().applied);
    EXPECT_EQ(intMember(m, "max_margin", -1), GetParam().serverBest);
}

// With best 0 the requested margin is applied as asked. With best 16, asking 0 or 26 gives 16,
// while asking 10 gives 10.
INSTANTIATE_TEST_SUITE_P(Margins, MarginTest,
                         ::testing::Values(MarginCase{0, 0, 0}, MarginCase{0, 20, 20}, MarginCase{0, 10, 10},
                                           MarginCase{16, 0, 16}, MarginCase{16, 26, 16}, MarginCase{16, 10, 10}));

TEST_F(SessionTest, MalformedMessagesAreIgnored) {
    startSim();
    auto c = connect();
    // Covers non-JSON text, a non-object, a non-string type, a call with a huge id and a numeric
    // fn, an out-of-range margin, a channel entry with mistyped fields, Init with an undecodable
    // record, and an unknown type.
    for (const char* odd : {"not json", "[1,2]", "{\"type\":42}", "{\"type\":\"call\",\"id\":1e300,\"fn\":7}",
                            "{\"type\":\"set_min_margin\",\"min_margin\":-1e308}",
                            "{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":0,\"rf_hz\":true,\"rate\":\"x\"}]}",
                            "{\"type\":\"call\",\"id\":5,\"fn\":\"Init\",\"dev\":\"%%%\"}", "{\"type\":\"unknown\"}"})
        c->send(odd);
    c->send("{\"type\":\"set_min_margin\",\"min_margin\":13}");
    // The margin out of every range reads as 0 (lossless); the session is still served.
    EXPECT_EQ(intMember(c->waitFor("min_margin"), "min_margin", -1), 0);
    // Replies arrive in order: the first belongs to the -1e308 request and the second to the valid
    // 13.
    EXPECT_EQ(intMember(c->waitFor("min_margin"), "min_margin", -1), 13);
    // Exactly one user is still connected, so no malformed message dropped the session.
    EXPECT_EQ(sim->command("users").rfind("ok users=1", 0), 0u);
}

TEST_F(SessionTest, WrongProtocolIsClosed) {
    startSim();
    // The test sends its own hello, with a different protocol name.
    auto c = connect("", false);
    c->send("{\"type\":\"hello\",\"protocol\":\"other\",\"version\":1}");
    try {
        c->pump(3000);
        FAIL() << "the connection stayed open";
    } catch (const quorvan_net::ClosedError& e) {
        // 1002 is the WebSocket close code for a protocol error.
        EXPECT_EQ(e.closeCode, 1002);
    }
}

}  // namespace
}  // namespace sim_test
