// What a probe reads: the description document and the greeting, without sockets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/error_text.h"
#include "client/peer_json.h"
#include "client/server_probe.h"

namespace quorvan_net {
namespace {

// Builds a reply that sets only status and body, so readDescription can be fed a description
// without any socket. The status defaults to 200, so only the failure cases name one.
HttpResponse answer(const std::string& body, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// Both links point to the same plain address, in ServerLink order (secure, host, port, path,
// token). kLink carries a token and kOpenLink carries none, so a rule that depends on the token
// can be tried either way.
const ServerLink kLink{false, "10.0.0.5", 8073, "", "tok"};
const ServerLink kOpenLink{false, "10.0.0.5", 8073, "", ""};

// The forms a description's "ws" takes, from a link without a token (which may be sent anywhere
// as protected as the link).
TEST(ServerDescriptionReading, WebSocketEndpointForms) {
    // Url fields are secure, host, port and path. When ws is absent, empty or not a string, the
    // endpoint falls back to the link's address with /iq. A bare word gains a leading slash. A
    // full URL without a port takes 80 or 443 from its scheme. An empty host or port 0 keeps the
    // link's whole address, including its plain scheme, and takes only the path. An uppercase
    // scheme is not recognised, so the whole text becomes a path.
    const struct {
        const char* name;
        std::string body;
        Url endpoint;
    } cases[] = {
        {"no ws", "{}", {false, "10.0.0.5", 8073, "/iq"}},
        {"empty ws", R"({"ws":""})", {false, "10.0.0.5", 8073, "/iq"}},
        {"ws not a string", R"({"ws":5})", {false, "10.0.0.5", 8073, "/iq"}},
        {"a word", R"({"ws":"stream"})", {false, "10.0.0.5", 8073, "/stream"}},
        {"a path", R"({"ws":"/sdr/iq"})", {false, "10.0.0.5", 8073, "/sdr/iq"}},
        {"wss with host, port and path", R"({"ws":"wss://radio.example:9443/a/b"})", {true, "radio.example", 9443, "/a/b"}},
        {"ws without a path", R"({"ws":"ws://radio.example"})", {false, "radio.example", 80, "/"}},
        {"wss without a port", R"({"ws":"wss://radio.example/x"})", {true, "radio.example", 443, "/x"}},
        {"IPv6 literal", R"({"ws":"ws://[::1]:9000/q"})", {false, "::1", 9000, "/q"}},
        {"empty host keeps the link's address", R"({"ws":"wss://:9000/x"})", {false, "10.0.0.5", 8073, "/x"}},
        {"port 0 keeps the link's address", R"({"ws":"ws://other:0/y"})", {false, "10.0.0.5", 8073, "/y"}},
        {"scheme is case-sensitive", R"({"ws":"WS://other/z"})", {false, "10.0.0.5", 8073, "/WS://other/z"}},
    };
    // Comparing the four fields separately makes a failure show which one differs, and
    // SCOPED_TRACE names the row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Url e = readDescription(kOpenLink, answer(c.body)).endpoint;
        EXPECT_EQ(e.secure, c.endpoint.secure);
        EXPECT_EQ(e.host, c.endpoint.host);
        EXPECT_EQ(e.port, c.endpoint.port);
        EXPECT_EQ(e.path, c.endpoint.path);
    }
}

// The endpoint as an address, or the failure that refused it.
std::string endpointOutcome(const ServerLink& link, const std::string& body) {
    try {
        const Url e = readDescription(link, answer(body)).endpoint;
        return std::string(e.secure ? "wss://" : "ws://") + authority(e) + e.path;
    } catch (const NetError& error) {
        // Every refusal must be a protocol error, so the kind is checked here once instead of in
        // each row.
        EXPECT_EQ(error.kind(), NetErrorKind::kProtocol);
        return error.what();
    }
}

// Where a description may send the client: never less protected than the link; with a token,
// only to the link's host, and to another port of it only over TLS. Hosts and paths hold
// visible ASCII only.
TEST(ServerDescriptionReading, EndpointRule) {
    // secureLink has a base path and no token, and secureTokenLink has a token. This lets rows
    // separate refusals caused by TLS from refusals caused by the token.
    const ServerLink secureLink{true, "radio.example", 443, "/base", ""};
    const ServerLink secureTokenLink{true, "radio.example", 443, "", "SECRET"};
    const struct {
        const char* name;
        ServerLink link;
        std::string body;
        std::string outcome;
    } cases[] = {
        {"an https link keeps TLS", secureLink, "{}", "wss://radio.example/iq"},
        {"an https link never leads to ws://", secureLink, R"({"ws":"ws://plain.example:8000"})",
         "refused the server's stream address ws://plain.example:8000: not encrypted like the link"},
        {"not even on its own host, with a token", secureTokenLink, R"({"ws":"ws://radio.example:4000/iq"})",
         "refused the server's stream address ws://radio.example:4000/iq: not encrypted like the link"},
        {"an http link may lead to wss://", kOpenLink, R"({"ws":"wss://10.0.0.5:9443/iq"})", "wss://10.0.0.5:9443/iq"},
        {"without a token, another secure host", secureLink, R"({"ws":"wss://mirror.example:9443/iq"})",
         "wss://mirror.example:9443/iq"},
        {"a token never goes to another host", kLink, R"({"ws":"ws://other.example:8073/iq"})",
         "refused the server's stream address ws://other.example:8073/iq: the link's token goes only to 10.0.0.5"},
        {"not even over TLS", secureTokenLink, R"({"ws":"wss://other.example/iq"})",
         "refused the server's stream address wss://other.example/iq: the link's token goes only to radio.example"},
        {"nor to an address of the same machine under another name", kLink, R"({"ws":"ws://localhost:8073/iq"})",
         "refused the server's stream address ws://localhost:8073/iq: the link's token goes only to 10.0.0.5"},
        {"another port of the link's host in plain text", kLink, R"({"ws":"ws://10.0.0.5:9000/iq"})",
         "refused the server's stream address ws://10.0.0.5:9000/iq: the link's token goes unencrypted only to "
         "10.0.0.5:8073"},
        {"another port of the link's host over TLS", kLink, R"({"ws":"wss://10.0.0.5:9443/iq"})",
         "wss://10.0.0.5:9443/iq"},
        {"the host compared without regard to case", secureTokenLink, R"({"ws":"wss://RADIO.Example:9443/iq"})",
         "wss://RADIO.Example:9443/iq"},
        {"the link's own host and port", kLink, R"({"ws":"ws://10.0.0.5:8073/other"})", "ws://10.0.0.5:8073/other"},
        {"a request line hidden in the path", kLink, R"({"ws":"/iq HTTP/1.1\r\nHost: victim\r\n\r\nGET /x"})",
         "refused the server's stream address ws://10.0.0.5:8073/iq HTTP/1.1\\x0d\\x0aHost: "
         "victim\\x0d\\x0a\\x0d\\x0aGET /x: invalid character in the address"},
        {"a blank in a word", kOpenLink, R"({"ws":"a b"})",
         "refused the server's stream address ws://10.0.0.5:8073/a b: invalid character in the address"},
        {"a control character in the path", kOpenLink, R"({"ws":"/iq\u0001"})",
         "refused the server's stream address ws://10.0.0.5:8073/iq\\x01: invalid character in the address"},
        {"a non-ASCII path", kOpenLink, R"({"ws":"/caf\u00e9"})",
         "refused the server's stream address ws://10.0.0.5:8073/caf\xc3\xa9: invalid character in the address"},
        {"a blank in the host", kOpenLink, R"({"ws":"ws://a b:80/iq"})",
         "refused the server's stream address ws://a b:80/iq: invalid character in the address"},
        {"a line break in the host", kOpenLink, R"({"ws":"ws://h\r\nX: y/iq"})",
         "refused the server's stream address ws://h\\x0d\\x0aX: y/iq: invalid character in the address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endpointOutcome(c.link, c.body), c.outcome);
    }
}

TEST(ServerDescriptionReading, BestMarginIsATruncatedNumber) {
    // max_margin counts only as a JSON number, and is then cut toward zero. 12.9 reads 12, while
    // true, a quoted "13" or an absent member read 0.
    const struct {
        const char* body;
        int maxMargin;
    } cases[] = {{"{}", 0}, {R"({"max_margin":true})", 0}, {R"({"max_margin":12.9})", 12},
                 {R"({"max_margin":"13"})", 0}, {R"({"max_margin":26})", 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(readDescription(kLink, answer(c.body)).maxMargin, c.maxMargin);
    }
}

TEST(ServerDescriptionReading, FailuresNameTheirCause) {
    // A 404 or 500 is reported by its code even though the body {} would parse, so the status is
    // judged before the body. A root that is not an object counts as not JSON. That covers an
    // array, null, an empty body, markup, and text after the object.
    const struct {
        const char* name;
        HttpResponse response;
        const char* message;
    } cases[] = {
        {"not found", answer("{}", 404), "not a Quorvan server (iqd.json: HTTP 404)"},
        {"server error", answer("{}", 500), "not a Quorvan server (iqd.json: HTTP 500)"},
        {"root array", answer(R"([{"ws":"/iq"}])"), "not a Quorvan server (iqd.json is not JSON)"},
        {"text after the object", answer(R"({"ws":"/iq"} x)"), "not a Quorvan server (iqd.json is not JSON)"},
        {"empty body", answer(""), "not a Quorvan server (iqd.json is not JSON)"},
        {"a web page", answer("<html></html>"), "not a Quorvan server (iqd.json is not JSON)"},
        {"null", answer("null"), "not a Quorvan server (iqd.json is not JSON)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readDescription(kLink, c.response);
            ADD_FAILURE() << "accepted";
        } catch (const NetError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Blanks and line breaks around the object are fine.
    EXPECT_EQ(readDescription(kLink, answer(" \r\n{\"ws\":\"/q\"}\n\t")).endpoint.path, "/q");
}

TEST(ServerDescriptionReading, BeyondTheReadersCapsIsAProtocolError) {
    // The array alone holds kDescriptionLimits.values + 1 numbers, so the value cap is passed
    // however the object and the ws string are counted.
    std::string manyValues = "{\"ws\":\"/iq\",\"x\":[0";
    for (std::size_t i = 0; i < kDescriptionLimits.values; ++i) manyValues += ",0";
    manyValues += "]}";
    // The fixed text around the filler is 19 bytes: 17 before it and 2 after it. So bytes - 18
    // filler bytes give a body of exactly bytes + 1, which the ASSERT confirms.
    const std::string oneByteOver =
        "{\"ws\":\"/iq\",\"x\":\"" + std::string(kDescriptionLimits.bytes - 18, 'a') + "\"}";
    ASSERT_EQ(oneByteOver.size(), kDescriptionLimits.bytes + 1);
    for (const std::string& body : {oneByteOver, manyValues}) {
        try {
            readDescription(kLink, answer(body));
            ADD_FAILURE() << "accepted";
        } catch (const NetError& e) {
            EXPECT_EQ(e.kind(), NetErrorKind::kProtocol);
            // The expected text comes from jsonTooLargeText with the body's real size and the
            // limits, so the test does not depend on its wording or on which cap was hit.
            EXPECT_EQ(std::string(e.what()), jsonTooLargeText("iqd.json", body.size(), kDescriptionLimits));
        }
    }
}

TEST(ProbeGreeting, TellsAMessageBeyondTheCapsFromAMalformedOne) {
    ProbeProgress progress;
    // The devices array exceeds kMessageLimits.values by one entry. take reports this as too large
    // rather than malformed, and does not record it as the device list.
    std::string devices = "{\"type\":\"devices\",\"devices\":[{}";
    for (std::size_t i = 0; i < kMessageLimits.values; ++i) devices += ",{}";
    devices += "]}";
    EXPECT_TRUE(progress.take(devices).tooLarge());
    EXPECT_FALSE(progress.devicesSeen);
    // The same progress object still reads later text, and a cut-off object is classed as
    // malformed, not too large.
    EXPECT_EQ(progress.take("{\"type\":").outcome, JsonOutcome::kMalformed);
}

const char kWelcome[] = R"({"type":"welcome","protocol":"quorvan-iq","features":["channels"],"max_margin":20})";
// The welcome carries the channels feature and a margin of 20, and kDevices lists one receiver,
// A1, with hwVer 255 and two rates.
const char kDevices[] =
    R"({"type":"devices","devices":[{"serial":"A1","hwVer":255,"usb":{"name":"RSP1A"},"busy":false,)"
    R"("rates":[2e6,4e6],"max_rate":1e7}]})";

TEST(ProbeGreeting, DevicesBeforeTheWelcomeAreKept) {
    ProbeProgress progress;
    // 13 stands for the margin the description gave. The welcome's 20 must replace it even though
    // devices arrived first.
    progress.info.maxMargin = 13;
    progress.take(kDevices);
    EXPECT_TRUE(progress.devicesSeen);
    // done() needs both the welcome and the device list, so devices alone are not enough.
    EXPECT_FALSE(progress.done());
    progress.take(kWelcome);
    ASSERT_TRUE(progress.done());
    ASSERT_EQ(progress.info.receivers.size(), 1u);
    EXPECT_EQ(progress.info.receivers[0].serial, "A1");
    EXPECT_TRUE(progress.info.channels);
    EXPECT_EQ(progress.info.maxMargin, 20);
}

TEST(ProbeGreeting, WelcomeFormsAndIgnoredTexts) {
    ProbeProgress progress;
    progress.info.maxMargin = 13;
    // None of these texts counts as part of the greeting: not JSON, an array, trailing text,
    // another type, a differently cased type, or no type at all. take swallows each of them
    // without throwing.
    for (const char* ignored : {"not json", "[1,2]", R"({"type":"devices"} trailing)", R"({"type":"params","dev":"x"})",
                                R"({"type":"Welcome"})", R"({"devices":[{"serial":"X"}]})"})
        progress.take(ignored);
    EXPECT_FALSE(progress.welcomeSeen);
    EXPECT_FALSE(progress.devicesSeen);

    // A hello counts as a welcome. Features without channels leave channels false.
    progress.take(R"({"type":"hello","features":["x"]})");
    EXPECT_TRUE(progress.welcomeSeen) << "an older server answers with hello";
    EXPECT_FALSE(progress.info.channels);
    EXPECT_EQ(progress.info.maxMargin, 13) << "without max_margin the description's value stays";
    // Each welcome rereads features and margin in full. A margin that is present but not a number
    // resets to 0 instead of keeping the earlier value.
    progress.take(R"({"type":"welcome","features":["channels"],"max_margin":true})");
    EXPECT_TRUE(progress.info.channels);
    EXPECT_EQ(progress.info.maxMargin, 0) << "a max_margin that is not a number reads as 0";
    progress.take(R"({"type":"welcome","max_margin":12.9})");
    EXPECT_FALSE(progress.info.channels) << "a later welcome replaces the features";
    EXPECT_EQ(progress.info.maxMargin, 12);

    progress.take(kDevices);
    // A devices member that is an object, not an array, still replaces the list and leaves it
    // empty. Both flags are set by now, so done() holds.
    progress.take(R"({"type":"devices","devices":{"serial":"Z"}})");
    EXPECT_TRUE(progress.info.receivers.empty()) << "a later device list replaces the earlier one";
    EXPECT_TRUE(progress.done());
}

TEST(ProbeGreeting, ReceiverFields) {
    JsonValue message;
    // Of six entries, three are dropped: one without a serial, one with an empty serial, and the
    // bare 7. The other three keep their order.
    ASSERT_TRUE(parseJsonDocument(
        R"({"type":"devices","devices":[
            {"hwVer":255,"usb":{"name":"no serial"}},
            {"serial":"","hwVer":1},
            7,
            {"serial":"D2","hwVer":3,"usb":{"name":"RSPduo"},"busy":true,"shared":{"running":true,"users":2},
             "rates":[0,-1,"2e6",2e6,true,1e6],"max_rate":8e6},
            {"serial":"B3","hwVer":129.5,"usb":"RTL","busy":1,"shared":true},
            {"serial":"S4","busy":false,"shared":{"running":false},"rates":"2e6"}]})",
        message));
    const std::vector<Receiver> receivers = readReceivers(message);
    ASSERT_EQ(receivers.size(), 3u) << "entries without a serial are left out";

    const Receiver& duo = receivers[0];
    EXPECT_EQ(duo.serial, "D2");
    EXPECT_EQ(duo.name, "RSPduo");
    EXPECT_EQ(duo.hwVer, 3);
    EXPECT_TRUE(duo.dualTuner);
    EXPECT_TRUE(duo.shared);
    // inUse is busy without a shared object; running comes from shared.running.
    EXPECT_FALSE(duo.inUse) << "busy and shared is not exclusive";
    EXPECT_TRUE(duo.running);
    // Only positive numbers are kept, in order. 0, -1 and the string "2e6" are dropped, while true
    // reads as 1.0.
    EXPECT_EQ(duo.rates, (std::vector<double>{2e6, 1.0, 1e6}));
    EXPECT_DOUBLE_EQ(duo.maxRate, 8e6);

    const Receiver& busy = receivers[1];
    // hwVer must be a whole number. 129.5 becomes 0, and dualTuner is false with it.
    EXPECT_EQ(busy.hwVer, 0) << "a fractional hwVer reads as 0";
    EXPECT_FALSE(busy.dualTuner);
    EXPECT_EQ(busy.name, "");
    // A usb that is a string gives no name. A busy of 1 still counts as busy, so with no shared
    // object the receiver is in use.
    EXPECT_FALSE(busy.shared) << "shared must be an object";
    EXPECT_TRUE(busy.inUse);
    EXPECT_FALSE(busy.running);

    const Receiver& idle = receivers[2];
    EXPECT_TRUE(idle.shared);
    EXPECT_FALSE(idle.running);
    EXPECT_FALSE(idle.inUse);
    // Rates given as a string yield none, and a missing max_rate reads 0.
    EXPECT_TRUE(idle.rates.empty());
    EXPECT_DOUBLE_EQ(idle.maxRate, 0);
}

// One table for both places a failure is shown: a probe reports, a stream also says what it
// does next.
TEST(UserErrorText, EachFailureInTheProbeAndInTheStream) {
    struct Case {
        std::function<void()> raise;
        const char* probe;
        const char* stream;
    };
    // Close codes 4003 and 4005 get fixed wording in both settings, and 4005 rewords the reason
    // after "server full: ". Code 4004 shows its reason in a probe but fixed text in a stream.
    // Code 1008 shows the reason, prefixed in a stream. CertError and a timeout show what() in
    // both.
    const Case cases[] = {
        {[] { throw ClosedError("blocked", 4003); }, "Blocked by the server", "Blocked by the server"},
        {[] { throw ClosedError("server full: 8 of 8 users", 4005); }, "The server is full: 8 of 8 users",
         "The server is full (8 of 8 users); this connects by itself as soon as a place is free"},
        {[] { throw ClosedError("bye", 4004); }, "bye", "Disconnected by the server"},
        {[] { throw ClosedError("hello expected first", 1008); }, "hello expected first",
         "The server closed the connection: hello expected first"},
        {[] { throw CertError("certificate not trusted", "ab:cd"); }, "certificate not trusted",
         "certificate not trusted"},
        {[] { throw NetError("no answer from the server", NetErrorKind::kTimedOut); }, "no answer from the server",
         "no answer from the server"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const NetError& error) {
            EXPECT_EQ(userErrorText(error, ErrorSetting::kProbe), c.probe);
            EXPECT_EQ(userErrorText(error, ErrorSetting::kStream), c.stream);
        }
    }
}

TEST(UserErrorText, KindsOfTheErrorsThatCarryMore) {
    // ClosedError and CertError set their own kinds, and a NetError built from a message alone is
    // kNetwork.
    EXPECT_EQ(ClosedError("x", 1000).kind(), NetErrorKind::kClosed);
    EXPECT_EQ(CertError("x", "ab").kind(), NetErrorKind::kTlsTrust);
    EXPECT_EQ(NetError("x").kind(), NetErrorKind::kNetwork);
    EXPECT_STREQ(netErrorKindName(NetErrorKind::kTlsTrust), "TLS trust");
}

}  // namespace
}  // namespace quorvan_net
