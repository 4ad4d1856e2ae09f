// What a session does with each server message, shown with scripted messages.
#include <gtest/gtest.h>

#include "client/peer_json.h"
#include "net/net_error.h"
#include "protocol/binary_prefix.h"
#include "protocol/control_messages.h"
#include "support/session_fixture.h"

namespace client_test {
namespace {

using namespace quorvan_net;

// Uses the shared fixture unchanged. Each test feeds texts or binary messages to a session built
// by that fixture and reads back its fields, the host status and the queued items.
class SessionTextTest : public SessionFixture {};

TEST_F(SessionTextTest, ReplyToTheAwaitedCallIsKeptAndOthersAreNot) {
    Session& s = session();
    // Only a reply carrying this id is kept, even when it is a refusal such as err 3.
    s.pendingCallId = 7;
    handleText(s, "{\"type\":\"reply\",\"id\":6,\"err\":0}");
    EXPECT_FALSE(s.replied);
    handleText(s, "{\"type\":\"reply\",\"id\":7,\"err\":3,\"lastError\":\"busy\"}");
    ASSERT_TRUE(s.replied);
    EXPECT_EQ(stringMember(s.reply, "lastError"), "busy");
}

TEST_F(SessionTextTest, SuccessfulReplyNobodyWaitsForUpdatesRecordsAndGains) {
    Session& s = session();
    // The reply's id 99 is not awaited, yet because err is 0 its tuner record is applied. That
    // sets deviceRf, the gains and the centre frequency.
    handleText(s, "{\"type\":\"reply\",\"id\":99,\"err\":0,\"a\":\"" + tunerRecordBase64(145e6, 3, 52, false) + "\"}");
    EXPECT_FALSE(s.replied);
    EXPECT_EQ(s.deviceRf, 145e6);
    const ClientStatus st = status();
    EXPECT_TRUE(st.gainsKnown);
    EXPECT_EQ(st.lnaState, 3);
    EXPECT_EQ(st.gainReduction, 52);
    EXPECT_EQ(st.agc, 0);
    EXPECT_EQ(st.centreFrequency, 145e6);
}

TEST_F(SessionTextTest, RefusedReplyLeavesRecordsAlone) {
    Session& s = session();
    // With no err member at all, the reply is treated as a refusal and its record is ignored.
    handleText(s, "{\"type\":\"reply\",\"id\":1,\"a\":\"" + tunerRecordBase64(145e6, 3, 52, false) + "\"}");
    EXPECT_FALSE(s.records.tunerAValid);
    EXPECT_FALSE(status().gainsKnown);
}

TEST_F(SessionTextTest, TunerTwoReadsOnlyRecordB) {
    // A session for tuner 2 reads only member "b". A record arriving in "a" changes nothing.
    request.tuner = 2;
    Session& s = session();
    handleText(s, "{\"type\":\"params\",\"a\":\"" + tunerRecordBase64(1e6, 1, 30, true) + "\"}");
    EXPECT_FALSE(status().gainsKnown);
    handleText(s, "{\"type\":\"params\",\"b\":\"" + tunerRecordBase64(2e6, 2, 31, true) + "\"}");
    EXPECT_EQ(status().lnaState, 2);
    EXPECT_EQ(s.deviceRf, 2e6);
}

TEST_F(SessionTextTest, ControlSetsRightsAndTheListenMessage) {
    struct Case {
        const char* name;
        std::string token;
        const char* members;
        const char* listenMessage;
    };
    // When neither you nor may is true, the listen message depends on whether the link carried a
    // token: empty gives "no token", and a non-empty one is called stale.
    const Case cases[] = {
        {"in control", "", "\"you\":true,\"may\":true", ""},
        {"may take control", "", "\"you\":false,\"may\":true", ""},
        {"no token", "", "\"you\":false,\"may\":false", session_text::kListenNoToken},
        {"stale token", "t0k", "\"you\":false,\"may\":false", session_text::kListenStaleToken},
    };
    for (const Case& c : cases) {
        ScriptedHost freshHost;
        ServerLink withToken = link;
        withToken.token = c.token;
        Session s(freshHost, withToken, "", request);
        handleText(s, std::string("{\"type\":\"control\",") + c.members + ",\"running\":true,\"controlled\":true,\"users\":3}");
        const ClientStatus st = freshHost.status.snapshot();
        EXPECT_TRUE(s.controlSeen) << c.name;
        EXPECT_EQ(s.inControl, st.inControl) << c.name;
        EXPECT_TRUE(st.controlKnown) << c.name;
        EXPECT_TRUE(st.running) << c.name;
        EXPECT_EQ(st.users, 3) << c.name;
        EXPECT_EQ(st.listenMessage, c.listenMessage) << c.name;
    }
}

TEST_F(SessionTextTest, StreamAnnouncesTheFullBandFormat) {
    Session& s = session();
    handleText(s, "{\"type\":\"stream\",\"tuner\":1,\"sample_rate\":5e6}");
    // A stream message for tuner 1 does not belong to this session and queues nothing.
    EXPECT_TRUE(host.itemsCopy().empty()) << "another tuner's stream";
    handleText(s, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":2.5e6}");
    const auto items = host.itemsCopy();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, StreamItem::Kind::kFullBandFormat);
    EXPECT_EQ(items[0].rate, 2.5e6);
    EXPECT_EQ(items[0].decimation, 1.0);
    EXPECT_EQ(status().outputRate, 2.5e6);
    EXPECT_EQ(status().deviceRate, 2.5e6);
}

TEST_F(SessionTextTest, StreamOnANarrowSessionOnlyUpdatesTheDeviceRate) {
    request.narrowRate = 48000;
    Session& s = session();
    handleText(s, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":2e6}");
    EXPECT_TRUE(host.itemsCopy().empty());
    EXPECT_EQ(s.deviceRate, 2e6);
    EXPECT_EQ(status().deviceRate, 2e6);
    // The output rate stays at the narrow rate that was asked for.
    EXPECT_EQ(status().outputRate, 48000);
}

TEST_F(SessionTextTest, ChanAnnouncesTheChannelFormatAndAMoveOnlyItsCentre) {
    request.narrowRate = 48000;
    Session& s = session();
    handleText(s, "{\"type\":\"chan\",\"tuner\":0,\"id\":0,\"rf_hz\":\"100000000\",\"centre_offset_hz\":250000,"
                  "\"sample_rate\":47984.5,\"decimation\":41.68,\"device_rate\":2e6}");
    auto items = host.itemsCopy();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, StreamItem::Kind::kChannelFormat);
    EXPECT_EQ(items[0].rate, 47984.5);
    EXPECT_EQ(items[0].decimation, 41.68);
    EXPECT_EQ(s.deviceRate, 2e6);
    EXPECT_EQ(status().outputRate, 47984.5);
    // The centre is rf_hz plus centre_offset_hz: 100000000 + 250000 = 100250000. rf_hz arrives as
    // text.
    EXPECT_EQ(status().centreFrequency, 100250000.0);

    handleText(s, "{\"type\":\"chan\",\"tuner\":0,\"id\":0,\"rf_hz\":\"100000000\",\"centre_offset_hz\":-1000,"
                  "\"at\":123,\"sample_rate\":1}");
    EXPECT_EQ(host.itemsCopy().size(), 1u) << "a move is no new format";
    // A message with "at" is a move. Only the centre changes, to 100000000 - 1000 = 99999000, and
    // its sample_rate of 1 is not taken.
    EXPECT_EQ(status().centreFrequency, 99999000.0);
    EXPECT_EQ(status().outputRate, 47984.5);

    // Channel id 1 is not this session's channel and is ignored.
    handleText(s, "{\"type\":\"chan\",\"tuner\":0,\"id\":1,\"rf_hz\":5,\"sample_rate\":1}");
    EXPECT_EQ(status().centreFrequency, 99999000.0) << "another channel";
}

TEST_F(SessionTextTest, ChanOnAFullBandSessionIsIgnored) {
    Session& s = session();
    handleText(s, "{\"type\":\"chan\",\"tuner\":0,\"id\":0,\"rf_hz\":\"1\",\"sample_rate\":48000}");
    EXPECT_TRUE(host.itemsCopy().empty());
}

TEST_F(SessionTextTest, MarginsInfoAndIgnoredTexts) {
    Session& s = session();
    // 16.7 is truncated to 16. A max_margin given as a string is not taken, so bestMargin stays 0.
    handleText(s, "{\"type\":\"min_margin\",\"min_margin\":16.7,\"max_margin\":\"26\"}");
    EXPECT_EQ(status().currentMargin, 16);
    EXPECT_EQ(status().bestMargin, 0);

    handleText(s, "{\"type\":\"info\",\"airspy\":{\"numGains\":3,\"tunerMinHz\":24e6,\"tunerMaxHz\":1.8e9}}");
    const ClientStatus st = status();
    EXPECT_EQ(st.gainLabel, "Gain step");
    // numGains 3 gives the steps 2, 1, 0 in descending order, and the tuner limits become one
    // range ending at 1.8e9.
    EXPECT_EQ(st.gainSteps, (std::vector<double>{2, 1, 0}));
    ASSERT_EQ(st.ranges.size(), 1u);
    ASSERT_EQ(s.ranges.size(), 1u);
    EXPECT_EQ(s.ranges[0].max, 1.8e9);

    const ClientStatus before = status();
    // These texts are not JSON, are not an object, have an unknown, missing or non-string type, or
    // carry an event that is not handled. Each one must be ignored without throwing.
    for (const char* text : {"not json", "[1,2]", "{\"type\":\"unknown\"}", "{\"no\":\"type\"}", "{\"type\":7}",
                             "{\"type\":\"event\",\"event\":3}"}) {
        EXPECT_NO_THROW(handleText(s, text)) << text;
    }
    EXPECT_EQ(status().state, before.state);
    EXPECT_TRUE(host.itemsCopy().empty());
}

TEST_F(SessionTextTest, ReceiverEventsEndTheSession) {
    Session& s = session();
    const std::pair<const char*, const char*> cases[] = {
        {"{\"type\":\"event\",\"event\":2}", session_text::kUnplugged},
        {"{\"type\":\"event\",\"event\":4.0}", session_text::kFailedOnServer},
    };
    for (const auto& c : cases) {
        try {
            handleText(s, c.first);
            ADD_FAILURE() << c.first << " did not end the session";
        } catch (const NetError& e) {
            EXPECT_STREQ(e.what(), c.second);
        }
    }
}

// Every count of frames and seconds downstream is taken at the rate the server states.
TEST_F(SessionTextTest, ImplausibleStatedRatesEndTheSession) {
    struct Case {
        const char* name;
        double narrowRate;
        std::string text;
    };
    const std::string chan = "{\"type\":\"chan\",\"tuner\":0,\"id\":0,\"rf_hz\":\"1e8\",";
    // The cases cover huge, tiny, negative and beyond-receiver full-band rates, a narrow session's
    // stream rate, and both of a channel's rates.
    const Case cases[] = {
        {"full band 1e300", 0, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1e300}"},
        {"full band 1e-300", 0, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1e-300}"},
        {"full band beyond any receiver", 0, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1.5e8}"},
        {"full band negative", 0, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":-2e6}"},
        {"narrow stream 1e300", 48000, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1e300}"},
        {"channel 1e300", 48000, chan + "\"sample_rate\":1e300,\"decimation\":1}"},
        {"channel device rate 1e300", 48000, chan + "\"sample_rate\":48000,\"device_rate\":1e300}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost freshHost;
        StreamRequest asked = request;
        asked.narrowRate = c.narrowRate;
        Session s(freshHost, link, "", asked);
        try {
            handleText(s, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const NetError& e) {
            EXPECT_EQ(e.kind(), NetErrorKind::kProtocol);
            EXPECT_NE(std::string(e.what()).find("implausible sample rate"), std::string::npos) << e.what();
        }
        // The rejection happens before anything is queued or stored, so no item exists and
        // deviceRate stays 0.
        EXPECT_TRUE(freshHost.itemsCopy().empty()) << "nothing is counted at that rate";
        EXPECT_EQ(s.deviceRate, 0);
    }
}

// A listener gets the rate its controller chose, and a channel the nearest one the server cuts.
TEST_F(SessionTextTest, RatesOtherThanTheOneAskedForAreTaken) {
    request.rate = 2e6;
    Session& s = session();
    // 1e7 is accepted though 2e6 was asked for, while 1.5e8 in the cases above is rejected.
    handleText(s, "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":1e7}");
    EXPECT_EQ(s.deviceRate, 1e7);
    EXPECT_EQ(host.itemsCopy().size(), 1u);
}

// A server that states no rate leaves it unknown, as it always did: the device record's rate
// stands in where one is needed, and the timeline counts nothing at 0.
TEST_F(SessionTextTest, ARateNotStatedStaysUnknown) {
    Session& s = session();
    for (const char* text : {"{\"type\":\"stream\",\"tuner\":0}", "{\"type\":\"stream\",\"tuner\":0,\"sample_rate\":0}"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(handleText(s, text));
        EXPECT_EQ(s.deviceRate, 0);
    }
    // A missing rate and a rate of 0 still queue a format item each, which gives two items.
    EXPECT_EQ(host.itemsCopy().size(), 2u);
}

TEST_F(SessionTextTest, MessagesBeyondTheReadersCapsEndTheSession) {
    Session& s = session();
    const std::string lead = "{\"type\":\"info\",\"x\":";
    std::string zeros = "0";
    for (std::size_t i = 1; i < kMessageLimits.values; ++i) zeros += ",0";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"one byte over", lead + "\"" + std::string(kMessageLimits.bytes - lead.size() - 2, 'a') + "\"}"},
        {"too many values in few bytes", lead + "[" + zeros + "]}"},
    };
    ASSERT_EQ(cases[0].text.size(), kMessageLimits.bytes + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            handleText(s, c.text);
            ADD_FAILURE() << "ignored";
        } catch (const NetError& e) {
            EXPECT_EQ(e.kind(), NetErrorKind::kProtocol);
            // The error text is built by the same jsonTooLargeText the reader uses, from the
            // message's size and limits.
            EXPECT_EQ(std::string(e.what()), jsonTooLargeText(kMessageName, c.text.size(), kMessageLimits));
        }
    }
}

TEST_F(SessionTextTest, BinaryMessagesQueueOnlyOnceRunningAndWithoutTheirPrefix) {
    Session& s = session();
    // Binary messages that arrive before running is set are dropped.
    WsMessage early{true, {kFullBandPrefix, 1, 2, 3}};
    routeBinary(s, early);
    EXPECT_TRUE(host.itemsCopy().empty()) << "before Init succeeded";

    s.running = true;
    WsMessage packet{true, {kFullBandPrefix, 1, 2, 3}};
    routeBinary(s, packet);
    WsMessage channelPacket{true, {kChannelPrefix, 0, 9}};
    routeBinary(s, channelPacket);
    const auto items = host.itemsCopy();
    ASSERT_EQ(items.size(), 1u) << "a channel packet on a full-band session is dropped";
    EXPECT_EQ(items[0].kind, StreamItem::Kind::kFullBandPacket);
    // The one-byte prefix is stripped, leaving the packet's payload.
    EXPECT_EQ(items[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SessionTextTest, ChannelPacketsLoseTheirTwoBytePrefix) {
    request.narrowRate = 48000;
    Session& s = session();
    s.running = true;
    // A channel packet's prefix is two bytes, here kChannelPrefix and 0. Both are removed, leaving
    // 9 and 8.
    WsMessage channelPacket{true, {kChannelPrefix, 0, 9, 8}};
    routeBinary(s, channelPacket);
    const auto items = host.itemsCopy();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, StreamItem::Kind::kChannelPacket);
    EXPECT_EQ(items[0].bytes, (std::vector<uint8_t>{9, 8}));
}

// The stream thread may decode an item long after it arrived; the tuning it carries is the
// one the server had confirmed by then, not the one the session has just asked for.
TEST_F(SessionTextTest, ItemsCarryTheCentreTheServerConfirmed) {
    Session& s = runningSession(2e6, 100e6);
    // Routes a one-byte full-band packet and returns the centre stamped on the item it queued.
    const auto packet = [&] {
        WsMessage m{true, {kFullBandPrefix, 1}};
        routeBinary(s, m);
        return host.itemsCopy().back().centreHz;
    };
    EXPECT_EQ(packet(), 100e6);
    // The Update has been sent, but until a reply confirms it, items still carry 100 MHz.
    tuneStep(s, 100.1e6);
    ASSERT_EQ(sentOfType("call", "Update").size(), 1u);
    EXPECT_EQ(packet(), 100e6) << "asked for, not yet confirmed";
    // A successful reply with a record is applied even though id 99 is not awaited, and it moves
    // the stamped centre.
    handleText(s, "{\"type\":\"reply\",\"id\":99,\"err\":0,\"a\":\"" + tunerRecordBase64(100.1e6, 0, 40, true) + "\"}");
    EXPECT_EQ(packet(), 100.1e6);
}

TEST_F(SessionTextTest, ChannelItemsCarryTheChannelCentre) {
    request.narrowRate = 48000;
    Session& s = session();
    s.running = true;
    handleText(s, "{\"type\":\"chan\",\"tuner\":0,\"id\":0,\"rf_hz\":\"100000000\",\"centre_offset_hz\":250000,"
                  "\"sample_rate\":48000,\"decimation\":41.68}");
    WsMessage channelPacket{true, {kChannelPrefix, 0, 9}};
    routeBinary(s, channelPacket);
    const auto items = host.itemsCopy();
    ASSERT_EQ(items.size(), 2u);
    // The channel's format item and its packet both carry rf_hz plus the offset, 100.25 MHz.
    EXPECT_EQ(items[0].centreHz, 100250000.0);
    EXPECT_EQ(items[1].centreHz, 100250000.0);
}

}  // namespace
}  // namespace client_test
