// How a session turns the menu's requests into messages: one pass of its main loop at a time.
#include <gtest/gtest.h>

#include "protocol/control_messages.h"
#include "protocol/param_records.h"
#include "support/session_fixture.h"

namespace client_test {
namespace {

using namespace quorvan_net;

class SessionRequestsTest : public SessionFixture {
protected:
    // Lets the next tune through the 50 ms gap without waiting for it.
    static void tuneGapPassed(Session& s) { s.lastTuneTime -= std::chrono::milliseconds(60); }

    // Both return everything sent so far in the test, so counts grow across passes: one Update
    // after the first pass, still one after a blocked tune, and two once the gap has passed.
    std::vector<JsonValue> updates() { return sentOfType("call", "Update"); }
    std::vector<JsonValue> channelRequests() { return sentOfType("channels"); }

    // The RF frequency carried by an Update's tuner record.
    static double updateRf(const JsonValue& update, const char* member = "a") {
        TunerRecord r{};
        // This is EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions can only be
        // used in functions returning void, and this one returns a double. A failed decode is
        // still reported, and the frequency read afterwards then fails the caller's comparison.
        EXPECT_TRUE(decodeRecord(stringMember(update, member), r.data(), r.size()));
        return readDouble(r.data(), record_field::kRfFrequency);
    }
    // Takes the first entry of the request's "list" array and parses its "rf_hz" text with
    // std::stod. If the list is empty, .at(0) throws and gtest reports the test as failed.
    static double channelRf(const JsonValue& request) {
        return std::stod(member(member(request, "list").items.at(0), "rf_hz").text);
    }
};

// Three requests made before a single pass collapse into one Update carrying only the last of
// them, 103 MHz.
TEST_F(SessionRequestsTest, OnlyTheLatestFrequencyIsSentAndTheNextWaitsForTheGap) {
    Session& s = runningSession();
    host.requests.setFrequency(101e6);
    host.requests.setFrequency(102e6);
    host.requests.setFrequency(103e6);
    serveRequests(s);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updateRf(updates()[0]), 103e6);
    // A tune on its own carries reason 0x20000. The next test shows the same value being ORed onto
    // a gain reason when both happen in one pass.
    EXPECT_EQ(intMember(updates()[0], "reason", 0), 0x20000);

    // This request comes right after the first Update, so the 50 ms gap holds it back. It stays
    // pending and is then overwritten by 105 MHz before the gap is passed.
    host.requests.setFrequency(104e6);
    serveRequests(s);
    EXPECT_EQ(updates().size(), 1u) << "within 50 ms of the last tune";
    host.requests.setFrequency(105e6);
    tuneGapPassed(s);
    serveRequests(s);
    ASSERT_EQ(updates().size(), 2u);
    EXPECT_EQ(updateRf(updates()[1]), 105e6) << "the pending request was replaced";
    // After the tune, the centre and the requested frequency agree.
    EXPECT_EQ(status().centreFrequency, 105e6);
    EXPECT_EQ(status().requestedFrequency, 105e6);
}

// Each case changes the gains, and sometimes the frequency, in a single pass. The test expects
// exactly one Update whose reason is the gain reason, ORed with 0x20000 when a tune is also asked.
TEST_F(SessionRequestsTest, GainsAndATuneInOnePassShareOneUpdate) {
    struct Case {
        const char* name;
        Gains gains;
        bool tune;
        int reason;
    };
    const Case cases[] = {
        {"gain only", {2, 45, 1}, false, 0x8000},
        {"AGC off only", {0, 40, 0}, false, 0x1008000},
        {"gain and tune", {2, 45, 1}, true, 0x8000 | 0x20000},
        {"AGC and tune", {0, 40, 0}, true, 0x1008000 | 0x20000},
    };
    // Every case gets its own host, channel and session, so the Updates counted belong to that
    // case alone.
    for (const Case& c : cases) {
        ScriptedHost h;
        auto ch = std::make_shared<ScriptedChannel>();
        Session s(h, link, "", request);
        s.socket = channelEnd(ch);
        // Setting these flags directly makes serveRequests treat the session as a running
        // controller without any greeting exchange.
        s.running = s.controlSeen = s.inControl = true;
        // Seeds tuner record A at 100 MHz with LNA 0, reduction 40 and the last argument true. The
        // gains and the tune are applied to this record, and the 100e6 expected when no tune is
        // asked comes from here.
        handleText(s, "{\"type\":\"params\",\"a\":\"" + tunerRecordBase64(100e6, 0, 40, true) + "\"}");
        h.requests.setGains(c.gains);
        if (c.tune) h.requests.setFrequency(120e6);
        serveRequests(s);
        std::vector<JsonValue> sentUpdates;
        // This case's own channel is read and filtered by hand, keeping only parsed messages whose
        // fn is Update.
        for (const std::string& text : ch->sentCopy()) {
            JsonValue v;
            if (parseJsonDocument(text, v) && stringMember(v, "fn") == "Update") sentUpdates.push_back(v);
        }
        ASSERT_EQ(sentUpdates.size(), 1u) << c.name;
        EXPECT_EQ(intMember(sentUpdates[0], "reason", 0), c.reason) << c.name;
        TunerRecord r{};
        ASSERT_TRUE(decodeRecord(stringMember(sentUpdates[0], "a"), r.data(), r.size()));
        EXPECT_EQ(r[record_field::kLnaState], c.gains.lnaState) << c.name;
        EXPECT_EQ(readInt32(r.data(), record_field::kGainReduction), c.gains.gainReduction) << c.name;
        // With no tune, the record keeps the seeded 100 MHz. With a tune, the same single Update
        // carries 120 MHz.
        EXPECT_EQ(readDouble(r.data(), record_field::kRfFrequency), c.tune ? 120e6 : 100e6) << c.name;
    }
}

// With this hardware version, the test expects 2.5 GHz to be sent as 2 GHz. The requested
// frequency still keeps what the user asked for.
TEST_F(SessionRequestsTest, OutOfRangeTuningIsClampedAndSaysWhy) {
    request.hwVer = 255;
    Session& s = runningSession();
    host.requests.setFrequency(2.5e9);
    serveRequests(s);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updateRf(updates()[0]), 2e9);
    const ClientStatus st = status();
    // rfind(prefix, 0) == 0 is a starts-with check. The next line then requires some detail after
    // the out-of-range prefix.
    EXPECT_EQ(st.tuneMessage.rfind(session_text::kOutOfRange, 0), 0u) << st.tuneMessage;
    EXPECT_GT(st.tuneMessage.size(), std::string(session_text::kOutOfRange).size());
    EXPECT_EQ(st.requestedFrequency, 2.5e9);

    host.requests.setFrequency(1e9);
    // Without this, the second tune would fall inside the 50 ms gap and would not be served in
    // this pass.
    tuneGapPassed(s);
    serveRequests(s);
    EXPECT_EQ(status().tuneMessage, "") << "a covered frequency clears the message";
}

// A listener on a full-band stream cannot move the receiver. Neither the tune nor the gains
// produce an Update, but the requested frequency is still recorded for the status.
TEST_F(SessionRequestsTest, AListenersFullBandTuneSendsNothing) {
    Session& s = runningSession();
    becomeListener(s);
    host.requests.setFrequency(100.5e6);
    host.requests.setGains({3, 30, 0});
    serveRequests(s);
    EXPECT_TRUE(updates().empty());
    EXPECT_EQ(status().requestedFrequency, 100.5e6);
}

TEST_F(SessionRequestsTest, AChannelMovesAloneUntilItLeavesTheBand) {
    // 48 kHz on a 2 MHz band: up to 0.4 * 2 MHz - 24 kHz = 776 kHz from the receiver's frequency.
    request.narrowRate = 48000;
    Session& s = runningSession(2e6, 100e6);
    s.lastChannelRf = 100e6;
    // 100.7 MHz is 700 kHz from the receiver, inside the 776 kHz limit. Only the channel is moved,
    // with a request that is not marked fresh.
    host.requests.setFrequency(100.7e6);
    serveRequests(s);
    EXPECT_TRUE(updates().empty());
    ASSERT_EQ(channelRequests().size(), 1u);
    EXPECT_EQ(channelRf(channelRequests()[0]), 100.7e6);
    EXPECT_FALSE(flagMember(channelRequests()[0], "fresh"));

    // 100.8 MHz is 800 kHz away, beyond 776 kHz. The receiver is retuned to the same frequency,
    // and the channel follows it there.
    host.requests.setFrequency(100.8e6);
    tuneGapPassed(s);
    serveRequests(s);
    ASSERT_EQ(updates().size(), 1u) << "beyond the band the receiver follows";
    EXPECT_EQ(updateRf(updates()[0]), 100.8e6);
    ASSERT_EQ(channelRequests().size(), 2u);
    EXPECT_EQ(channelRf(channelRequests()[1]), 100.8e6);
    // deviceRf already holds the new frequency when the pass ends, without any reply from the
    // server.
    EXPECT_EQ(s.deviceRf, 100.8e6);
}

TEST_F(SessionRequestsTest, AListenersChannelStaysInTheReceivedBand) {
    request.narrowRate = 48000;
    Session& s = runningSession(2e6, 100e6);
    becomeListener(s);
    // h = 0.45 * 2 MHz - 24 kHz = 876 kHz.
    host.requests.setFrequency(102e6);
    serveRequests(s);
    EXPECT_TRUE(updates().empty());
    ASSERT_EQ(channelRequests().size(), 1u);
    EXPECT_EQ(channelRf(channelRequests()[0]), 100.876e6);
    EXPECT_EQ(status().tuneMessage, session_text::kOutsideBand);

    // 100.1 MHz lies inside the band, so the channel goes there exactly and the message is
    // cleared.
    host.requests.setFrequency(100.1e6);
    tuneGapPassed(s);
    serveRequests(s);
    ASSERT_EQ(channelRequests().size(), 2u);
    EXPECT_EQ(channelRf(channelRequests()[1]), 100.1e6);
    EXPECT_EQ(status().tuneMessage, "");
}

// Without running set, the frequency and gain requests are dropped. Only the margin and
// TakeControl go out, and in that order.
TEST_F(SessionRequestsTest, BeforeTheReceiverRunsOnlyMarginAndControlRequestsGoOut) {
    Session& s = session();
    host.requests.setFrequency(90e6);
    host.requests.setGains({1, 30, 0});
    host.requests.setMargin(16);
    host.requests.takeControl();
    serveRequests(s);
    const auto texts = channel->sentCopy();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], minMarginMessage(16));
    // The TakeControl call carries id 1, as the first call this session has made.
    EXPECT_EQ(texts[1], callMessage(1, "TakeControl", ""));
    serveRequests(s);
    EXPECT_EQ(channel->sentCopy().size(), 2u) << "discarded, not kept for later";
}

// Only the reply to the TakeControl call is the answer; replies to other calls are not.
TEST_F(SessionRequestsTest, TheAnswerToTakingControlReachesTheStatus) {
    const struct {
        const char* reply;
        bool granted;
        const char* reason;
    } cases[] = {
        {R"({"type":"reply","id":ID,"fn":"TakeControl","err":0,"lastError":""})", true, ""},
        {R"({"type":"reply","id":ID,"fn":"TakeControl","err":1,"lastError":"held by another user"})", false,
         "held by another user"},
        {R"({"type":"reply","id":ID,"err":true})", false, ""},
        // The reason reaches terminals and logs: shown, not obeyed.
        {R"({"type":"reply","id":ID,"err":1,"lastError":"\u001b]0;owned\u0007\u009b2J"})", false,
         "\\x1b]0;owned\\x07\\u009b2J"},
    };
    Session& s = runningSession();
    uint64_t answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        host.requests.takeControl();
        // The id is read before the pass, because the TakeControl call sent during that pass is
        // the one whose reply is awaited.
        const uint32_t id = s.nextCallId;
        serveRequests(s);
        // A reply with a different id, even a successful one, must not count as an answer.
        handleText(s, R"({"type":"reply","id":)" + std::to_string(id + 100) + R"(,"err":0})");
        EXPECT_EQ(status().takeAnswers, answers) << "a reply to another call";
        std::string reply = c.reply;
        // Replaces the ID placeholder with the real call id.
        reply.replace(reply.find("ID"), 2, std::to_string(id));
        handleText(s, reply);
        EXPECT_EQ(status().takeAnswers, ++answers);
        EXPECT_EQ(status().takeGranted, c.granted);
        EXPECT_EQ(status().takeRefusal, c.reason);
        // A second copy of the same reply is not counted again.
        handleText(s, reply);
        EXPECT_EQ(status().takeAnswers, answers) << "the same answer twice";
    }
}

// The fresh flag is consumed: it is sent once and reset to 0, so a second pass sends nothing more.
TEST_F(SessionRequestsTest, AFreshRequestRestartsTheStreamOfTheSessionsKind) {
    Session& full = runningSession();
    host.fresh = 1;
    serveRequests(full);
    EXPECT_EQ(channel->sentCopy().back(), freshMessage());
    EXPECT_EQ(host.fresh.load(), 0);
    serveRequests(full);
    EXPECT_EQ(sentOfType("fresh").size(), 1u);

    ScriptedHost narrowHost;
    auto narrowChannel = std::make_shared<ScriptedChannel>();
    StreamRequest narrowRequest = request;
    narrowRequest.narrowRate = 48000;
    Session narrow(narrowHost, link, "", narrowRequest);
    narrow.socket = channelEnd(narrowChannel);
    narrow.running = true;
    // A narrow session answers a fresh request with a channel request marked fresh, at its channel
    // frequency and rate, instead of a plain fresh message.
    narrow.channelRf = 100.1e6;
    narrowHost.fresh = 1;
    serveRequests(narrow);
    EXPECT_EQ(narrowChannel->sentCopy().back(), channelRequestMessage(100.1e6, 48000, true));
}

}  // namespace
}  // namespace client_test
