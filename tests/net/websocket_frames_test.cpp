// The WebSocket client against scripted servers doing what well-behaved servers never do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "net/websocket.h"
#include "support/hostile_server.h"
#include "support/loopback.h"
#include "support/scripted_server.h"
#include "support/ws_frames.h"
#include "test_timing.h"

namespace quorvan_net {
namespace {

using ::testing::StartsWith;
using net_test::ClientFrame;
using net_test::upgradeAnswerTo;
using net_test::readClientFrame;
using net_test::ScriptedServer;
using net_test::serverFrame;

// Time-out for connecting and for receives that should be answered quickly; it is much shorter
// than kPatience, so a refusal or time-out test still ends soon.
const int kTimeoutMs = 3000;
// How long a test waits for what must come, so that a busy machine never fails it.
const auto kPatience = std::chrono::seconds(20);
// The same span as kPatience, in milliseconds, for wsReceive time-outs and failure messages;
// change the two together.
const int kPatienceMs = 20000;

// Copies the message bytes unchanged into a string, binary ones too, so payloads can be compared
// with EXPECT_EQ.
std::string text(const WsMessage& message) { return std::string(message.data.begin(), message.data.end()); }

// Opens a WebSocket to the scripted server on the loopback address and lets any NetError escape,
// so a test that expects a refusal uses connectError instead.
std::unique_ptr<WebSocket> connectTo(const ScriptedServer& server, const std::string& path = "/ws") {
    return wsConnect(Url{false, "127.0.0.1", server.port(), path}, "", "", kTimeoutMs);
}

// Returns the exact text of the NetError that wsConnect throws; the socket returned on success is
// discarded.
std::string connectError(const ScriptedServer& server, int timeoutMs = kTimeoutMs) {
    try {
        wsConnect(Url{false, "127.0.0.1", server.port(), "/ws"}, "", "", timeoutMs);
    } catch (const NetError& error) {
        return error.what();
    }
    // A connection that should have failed shows up as a mismatch in EXPECT_EQ instead of passing
    // silently.
    return "no error";
}

// Upgrades, writes `frames`, records every frame the client sends until it closes the connection.
ScriptedServer::Script upgradeThenSend(ScriptedServer& server, const std::string& frames, bool withAnswer = false) {
    // The server is captured by reference and must outlive the script; frames and withAnswer are
    // copied, so the caller's strings may go away.
    return [&server, frames, withAnswer](int fd) {
        // The request is recorded first, so records[0] is always the upgrade request and the
        // client's frames start at index 1, which later tests read as records[1].
        const std::string request = net_test::readUntil(fd, "\r\n\r\n");
        server.record(request);
        // With withAnswer the frames go out in the same write as the answer, so they can reach the
        // client in the read that holds the answer; otherwise they take a second write.
        if (withAnswer) {
            net_test::sendText(fd, upgradeAnswerTo(request) + frames);
        } else {
            net_test::sendText(fd, upgradeAnswerTo(request));
            net_test::sendText(fd, frames);
        }
        // Each complete client frame is recorded as "opcode masked|unmasked payload", for example
        // "8 masked \x03\xe8" for a close with code 1000; an incomplete frame, as when the client
        // closes, ends the script.
        for (;;) {
            ClientFrame frame = readClientFrame(fd);
            if (!frame.complete) return;
            server.record(std::to_string(frame.opcode) + (frame.masked ? " masked " : " unmasked ") + frame.payload);
        }
    };
}

// Waits until the server has recorded `count` entries; a failure names how many it had.
std::vector<std::string> recordsOnceThere(ScriptedServer& server, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (server.records().size() < count && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    // Read once after the wait, so the check and the returned vector see the same entries.
    const auto records = server.records();
    // EXPECT rather than ASSERT lets the caller go on; callers then use .at() or ASSERT_EQ on the
    // size, which fail instead of reading past the end.
    EXPECT_GE(records.size(), count) << "the server recorded too few entries in " << kPatienceMs << " ms";
    return records;
}

TEST(WsUpgrade, RequestHasTheFixedFormAndARandomKey) {
    // The script refers to the server it is passed to; it runs only for a connection, after the
    // server exists.
    ScriptedServer server([&server](int fd) { upgradeThenSend(server, "")(fd); });
    auto socket = connectTo(server, "/base/ws");
    // Closing the client ends the script's frame loop; the request is already the first record.
    socket.reset();
    std::string request = recordsOnceThere(server, 1).at(0);
    const std::string prefix = "GET /base/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    ASSERT_THAT(request, StartsWith(prefix));
    std::string rest = request.substr(prefix.size());
    std::string key = rest.substr(0, rest.find("\r\n"));
    // A 16-byte random value in base64 is 24 characters, the last two padding "=": 16 bytes make 6
    // groups of 3, the last one short by two bytes.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    // After the key come exactly the version and User-Agent fields and the blank line, in this
    // order.
    EXPECT_EQ(rest.substr(key.size()),
              "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Quorvan-Net/1.0\r\n\r\n");
}

TEST(WsUpgrade, AcceptValueIsTheOneOfRfc6455) {
    // The example of RFC 6455, section 1.3.
    EXPECT_EQ(wsAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// One way for a server to answer the upgrade, built from the client's key, and the exact error
// text it must cause.
struct UpgradeAnswerCase {
    const char* name;
    // The answer to a key; its frames follow it.
    std::function<std::string(const std::string& key)> answer;
    std::string error;  // "" when the WebSocket opens
};

// Printing the name makes gtest show the case name in failures instead of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const UpgradeAnswerCase& c) { return out << c.name; }

// Each field must already end in CRLF; the extra CRLF ends the header, e.g. ("HTTP/1.1 101",
// "Upgrade: websocket\r\n") gives "HTTP/1.1 101\r\nUpgrade: websocket\r\n\r\n".
std::string answerWith(const std::string& statusLine, const std::string& fields) {
    return statusLine + "\r\n" + fields + "\r\n";
}

std::string acceptField(const std::string& key) { return "Sec-WebSocket-Accept: " + wsAcceptValue(key) + "\r\n"; }

// Common start of every rejection text below.
const char kNotRfc6455[] = "the server's WebSocket answer is not RFC 6455: ";

class WsUpgradeAnswer : public ::testing::TestWithParam<UpgradeAnswerCase> {};

// Only the answer RFC 6455 asks for opens the WebSocket; on any other, the frames that follow
// are not read as the server's.
TEST_P(WsUpgradeAnswer, IsCheckedAsRfc6455Asks) {
    const UpgradeAnswerCase& c = GetParam();
    net_test::HostilePlan plan;
    plan.upgrade = c.answer;
    // A text frame follows every answer, so an answer that is wrongly accepted lets this frame be
    // received and fails on c.error.
    plan.frames = {serverFrame(1, "from the server")};
    net_test::HostileServer server(plan);
    // An expected error that does not come fails at EXPECT_EQ(c.error, ""); a NetError from
    // wsReceive also lands in the catch and must match the text and be a protocol error.
    try {
        auto socket = wsConnect(Url{false, "127.0.0.1", server.port(), "/iq"}, "", "", kTimeoutMs);
        WsMessage message;
        ASSERT_TRUE(wsReceive(*socket, message, kPatienceMs));
        EXPECT_EQ(text(message), "from the server");
        EXPECT_EQ(c.error, "") << "opened";
    } catch (const NetError& error) {
        EXPECT_EQ(error.what(), c.error);
        EXPECT_EQ(error.kind(), NetErrorKind::kProtocol);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WsUpgradeAnswer,
    ::testing::Values(
        UpgradeAnswerCase{"Correct", net_test::HostilePlan::correctUpgrade, ""},
        UpgradeAnswerCase{"AnyReasonPhraseAndFieldCase",
                          [](const std::string& key) {
                              // Any reason phrase, field names and values in any case, and
                              // Connection as a comma list containing the token, are all accepted.
                              return answerWith("HTTP/1.1 101 whatever",
                                                "upgrade: WebSocket\r\nconnection: keep-alive, UPGRADE\r\n"
                                                "sec-websocket-accept: " + wsAcceptValue(key) + "\r\n");
                          },
                          ""},
        UpgradeAnswerCase{"NoReasonPhrase",
                          [](const std::string& key) {
                              // A status line with no reason phrase still opens the socket.
                              return answerWith("HTTP/1.1 101", "Upgrade: websocket\r\nConnection: Upgrade\r\n" +
                                                                    acceptField(key));
                          },
                          ""},
        UpgradeAnswerCase{"HttpOneZero",
                          [](const std::string& key) {
                              // Only version HTTP/1.1 is accepted, even with an otherwise correct
                              // answer.
                              return answerWith("HTTP/1.0 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "its status line is not HTTP/1.1 101"},
        UpgradeAnswerCase{"NoVersion",
                          [](const std::string& key) {
                              return answerWith("XYZ 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "its status line is not HTTP/1.1 101"},
        UpgradeAnswerCase{"StatusRunningOn",
                          [](const std::string& key) {
                              // "101x" must not pass as status 101: the code has to stand alone.
                              return answerWith("HTTP/1.1 101x Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "its status line is not HTTP/1.1 101"},
        UpgradeAnswerCase{"NoUpgrade",
                          [](const std::string& key) {
                              return answerWith("HTTP/1.1 101 Switching Protocols", "Connection: Upgrade\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "no Upgrade: websocket"},
        UpgradeAnswerCase{"UpgradeToAnotherProtocol",
                          [](const std::string& key) {
                              // An Upgrade field naming another protocol counts as no websocket
                              // upgrade.
                              return answerWith("HTTP/1.1 101 Switching Protocols",
                                                "Upgrade: h2c\r\nConnection: Upgrade\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "no Upgrade: websocket"},
        UpgradeAnswerCase{"NoConnection",
                          [](const std::string& key) {
                              return answerWith("HTTP/1.1 101 Switching Protocols", "Upgrade: websocket\r\n" + acceptField(key));
                          },
                          std::string(kNotRfc6455) + "no Connection: Upgrade"},
        UpgradeAnswerCase{"ConnectionWithoutTheUpgradeToken",
                          [](const std::string& key) {
                              // "upgraded" is not the token "upgrade": a token that merely begins
                              // with it does not count.
                              return answerWith("HTTP/1.1 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: keep-alive, upgraded\r\n" +
                                                    acceptField(key));
                          },
                          std::string(kNotRfc6455) + "no Connection: Upgrade"},
        UpgradeAnswerCase{"NoAccept",
                          [](const std::string&) {
                              return answerWith("HTTP/1.1 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n");
                          },
                          std::string(kNotRfc6455) + "no Sec-WebSocket-Accept"},
        UpgradeAnswerCase{"WrongAccept",
                          [](const std::string& key) {
                              // The accept value of a different key, so it is well formed but
                              // wrong.
                              return answerWith("HTTP/1.1 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n" + acceptField(key + "x"));
                          },
                          std::string(kNotRfc6455) + "wrong Sec-WebSocket-Accept"},
        UpgradeAnswerCase{"AcceptOfTheExampleKey",
                          [](const std::string&) {
                              // Correct for the RFC sample key but not for the client's random
                              // key, so a fixed answer cannot pass.
                              return answerWith("HTTP/1.1 101 Switching Protocols",
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n");
                          },
                          std::string(kNotRfc6455) + "wrong Sec-WebSocket-Accept"}));

// Nothing in an address, whatever text it came from, may end the request line or add a header:
// no connection is made for it.
TEST(WsUpgrade, AnAddressThatCouldAddToTheRequestIsNotSent) {
    // Each connection to this server would be counted in visits(), which must stay empty.
    net_test::HostileServer server(net_test::HostilePlan{});
    // Each path holds CR and LF, a space, a non-ASCII byte, DEL or NUL; each is refused before any
    // connection is made.
    for (const std::string& path :
         {std::string("/iq HTTP/1.1\r\nHost: victim\r\n\r\nGET /x"), std::string("/a b"),
          std::string("/caf\xc3\xa9"), std::string("/iq\x7f"), std::string("/iq\0", 4)}) {
        // Prints the bytes escaped, so a failure shows which path was sent.
        SCOPED_TRACE(testing::PrintToString(path));
        try {
            wsConnect(Url{false, "127.0.0.1", server.port(), path}, "", "", kTimeoutMs);
            ADD_FAILURE() << "sent";
        } catch (const NetError& error) {
            EXPECT_THAT(error.what(), StartsWith("refused to send a request for http://127.0.0.1:"));
            EXPECT_THAT(error.what(), ::testing::EndsWith(": invalid character in the address"));
        }
    }
    // Unsafe text in the second wsConnect argument or in the host must also throw; only the
    // exception type is checked here.
    EXPECT_THROW(wsConnect(Url{false, "127.0.0.1", server.port(), "/iq"}, " /x", "", kTimeoutMs), NetError);
    EXPECT_THROW(wsConnect(Url{false, "127.0.0.1\r\nX: y", server.port(), "/iq"}, "", "", kTimeoutMs), NetError);
    // No visit proves that none of the refused requests opened a connection.
    EXPECT_TRUE(server.visits().empty());
}

TEST(WsUpgrade, EmptyPathRequestsTheRoot) {
    ScriptedServer server([&server](int fd) { upgradeThenSend(server, "")(fd); });
    // An empty path must become "/" in the request line.
    auto socket = connectTo(server, "");
    socket.reset();
    EXPECT_THAT(recordsOnceThere(server, 1).at(0), StartsWith("GET / HTTP/1.1\r\n"));
}

TEST(WsUpgrade, FramesArrivingWithTheAnswerAreKept) {
    ScriptedServer server([&server](int fd) {
        upgradeThenSend(server, serverFrame(1, "first") + serverFrame(2, "second"), true)(fd);
    });
    auto socket = connectTo(server);
    WsMessage message;
    // A time-out of 0 never reads the socket: both messages came with the upgrade answer.
    ASSERT_TRUE(wsReceive(*socket, message, 0));
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(text(message), "first");
    ASSERT_TRUE(wsReceive(*socket, message, 0));
    EXPECT_TRUE(message.binary);
    EXPECT_EQ(text(message), "second");
    // Both buffered messages are used up, and a time-out of 0 does not wait for more.
    EXPECT_FALSE(wsReceive(*socket, message, 0));
}

// A refused upgrade: the answer, an optional second write, and the exact error text.
struct RefusalCase {
    const char* name;
    std::string answer;
    std::string later;  // sent after a pause, as a slow server would
    std::string error;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class WsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WsRefusal, NamesStatusAndDetail) {
    const RefusalCase& c = GetParam();
    // The server never closes first, so the client has to produce the error without an
    // end-of-stream from it.
    ScriptedServer server([&c](int fd) {
        net_test::readUntil(fd, "\r\n\r\n");
        net_test::sendText(fd, c.answer);
        if (!c.later.empty()) {
            ::usleep(50000);
            net_test::sendText(fd, c.later);
        }
        net_test::waitForPeerClose(fd);
    });
    EXPECT_EQ(connectError(server), c.error);
}

// The detail rules, traced: trailing whitespace and the final newline are dropped ("server is full
// \n" gives "server is full"); 300 body bytes are cut to 200; no status line gives HTTP 0; control
// bytes show as \xNN (ESC as \x1b, CR as \x0d); an HTML body is left out, while a lone "<" is
// kept; a 404, or a 200 with a page, gets a fixed hint instead of the body.
INSTANTIATE_TEST_SUITE_P(
    Scripted, WsRefusal,
    ::testing::Values(
        RefusalCase{"BodyWithTrailingNewline", "HTTP/1.1 403 Forbidden\r\n\r\ngo away\r\n", "",
                    "server refused the stream (HTTP 403): go away"},
        RefusalCase{"NoBody", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "",
                    "server refused the stream (HTTP 403)"},
        RefusalCase{"BodyInALaterWrite", "HTTP/1.1 503 Busy\r\n\r\n", "server is full \n",
                    "server refused the stream (HTTP 503): server is full"},
        RefusalCase{"LongBodyIsCut", "HTTP/1.1 400 Bad\r\n\r\n" + std::string(300, 'x'), "",
                    "server refused the stream (HTTP 400): " + std::string(200, 'x')},
        RefusalCase{"NoStatus", "garbage\r\n\r\n", "", "server refused the stream (HTTP 0)"},
        RefusalCase{"ControlsInTheDetailAreShownEscaped", "HTTP/1.1 403 Forbidden\r\n\r\nno\x1b[2J\rway\n", "",
                    "server refused the stream (HTTP 403): no\\x1b[2J\\x0dway"},
        RefusalCase{"MarkupIsNotShown", "HTTP/1.1 403 Forbidden\r\n\r\n<html><body>no</body></html>", "",
                    "server refused the stream (HTTP 403)"},
        RefusalCase{"ComparisonIsNoMarkup", "HTTP/1.1 400 Bad\r\n\r\nmargin < 5", "",
                    "server refused the stream (HTTP 400): margin < 5"},
        RefusalCase{"NotFoundIsNoQuorvanServer", "HTTP/1.1 404 Not Found\r\n\r\n<!DOCTYPE HTML><html>", "",
                    "server refused the stream (HTTP 404): not a Quorvan server, or it does not offer streaming"},
        RefusalCase{"APageIsNoQuorvanServer", "HTTP/1.1 200 OK\r\n\r\n<html>", "",
                    "server refused the stream (HTTP 200): not a Quorvan server, or it does not offer streaming"}));

TEST(WsUpgrade, SilentServerTimesOut) {
    ScriptedServer server([](int fd) { net_test::waitForPeerClose(fd); });
    // The stopwatch checks that the 300 ms time-out is kept and not replaced by a longer one.
    net_test::Stopwatch watch;
    EXPECT_EQ(connectError(server, 300), "timed out waiting for the WebSocket upgrade");
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

TEST(WsUpgrade, EndlessAnswerIsRefused) {
    std::atomic<bool> done{false};
    ScriptedServer server([&done](int fd) {
        net_test::readUntil(fd, "\r\n\r\n");
        net_test::sendText(fd, "HTTP/1.1 101 Switching Protocols\r\n");
        const std::string filler(4096, 'h');
        // Sends filler without end; the loop stops when a write fails or once the test sets done
        // after the client has given up.
        while (!done.load() && net_test::sendText(fd, filler)) {
        }
    });
    EXPECT_EQ(connectError(server), "oversized HTTP response to the WebSocket upgrade");
    done.store(true);
}

TEST(WsUpgrade, ServerClosingDuringTheUpgradePassesTheConnectionError) {
    // The script ends after reading the request, without answering.
    ScriptedServer server([](int fd) { net_test::readUntil(fd, "\r\n\r\n"); });
    EXPECT_EQ(connectError(server), "connection closed by server");
}

TEST(WsReceive, FragmentsWithAPingBetweenThemMakeOneMessage) {
    ScriptedServer server([&server](int fd) {
        // A false third argument marks a fragment that is not the last, and opcode 0 continues it;
        // the ping (opcode 9) between fragments is answered at once.
        upgradeThenSend(server, serverFrame(1, "hel", false) + serverFrame(9, "are you there") +
                                    serverFrame(0, "lo ", false) + serverFrame(0, "world"))(fd);
    });
    auto socket = connectTo(server);
    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(text(message), "hello world");
    socket.reset();
    auto records = recordsOnceThere(server, 2);
    ASSERT_EQ(records.size(), 2u);
    // The pong carries the ping's payload back with opcode 10, masked as client frames must be.
    EXPECT_EQ(records[1], "10 masked are you there");
}

TEST(WsReceive, UnfragmentedMessageInsideAFragmentedOneComesFirst) {
    ScriptedServer server([&server](int fd) {
        // A whole text frame arrives between fragments of a binary message; it comes out first,
        // and the binary flag follows the first fragment's opcode 2.
        upgradeThenSend(server, serverFrame(2, std::string("\x01\x02", 2), false) + serverFrame(1, "inline") +
                                    serverFrame(0, std::string("\x03", 1), false) + serverFrame(0, std::string("\x04", 1)))(fd);
    });
    auto socket = connectTo(server);
    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_EQ(text(message), "inline");
    EXPECT_FALSE(message.binary);
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_TRUE(message.binary);
    EXPECT_EQ(text(message), std::string("\x01\x02\x03\x04", 4));
}

TEST(WsReceive, MaskedServerFramesAreUnmasked) {
    ScriptedServer server([&server](int fd) {
        // The unsolicited pong (opcode 10) is not returned as a message, so the second receive
        // gets the 300-byte binary, which needs the 16-bit length form.
        upgradeThenSend(server, serverFrame(1, "masked text", true, true) + serverFrame(10, "pong", true, true) +
                                    serverFrame(2, std::string(300, 'b'), true, true))(fd);
    });
    auto socket = connectTo(server);
    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_EQ(text(message), "masked text");
    ASSERT_TRUE(wsReceive(*socket, message, kTimeoutMs));
    EXPECT_EQ(text(message), std::string(300, 'b'));
}

TEST(WsReceive, FrameSplitAcrossReadsIsAssembled) {
    // 70000 bytes need the 64-bit length form; sent as 10 writes of 7000 bytes 2 ms apart, header
    // and payload arrive over several reads.
    const std::string frame = serverFrame(2, std::string(70000, 'z'));
    ScriptedServer server([&frame](int fd) {
        net_test::sendText(fd, upgradeAnswerTo(net_test::readUntil(fd, "\r\n\r\n")));
        for (std::size_t at = 0; at < frame.size(); at += 7000) {
            net_test::sendText(fd, frame.substr(at, 7000));
            ::usleep(2000);
        }
        net_test::waitForPeerClose(fd);
    });
    auto socket = connectTo(server);
    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kPatienceMs)) << "no message";
    EXPECT_EQ(message.data.size(), 70000u);
    EXPECT_TRUE(message.binary);
}

// A close frame from the server and how it must be reported and answered.
struct CloseCase {
    const char* name;
    std::string payload;
    int code;
    std::string text;
    std::string answered;  // the close frame the client sends back, as recorded
};

std::ostream& operator<<(std::ostream& out, const CloseCase& c) { return out << c.name; }

class WsServerClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WsServerClose, AnsweredOnceAndReported) {
    const CloseCase& c = GetParam();
    ScriptedServer server([&server, &c](int fd) { upgradeThenSend(server, serverFrame(8, c.payload))(fd); });
    auto socket = connectTo(server);
    WsMessage message;
    try {
        // A close frame is reported by throwing ClosedError, not by returning.
        wsReceive(*socket, message, kTimeoutMs);
        FAIL() << "no ClosedError";
    } catch (const ClosedError& error) {
        EXPECT_EQ(error.closeCode, c.code);
        EXPECT_EQ(error.what(), c.text);
    }
    wsClose(*socket);  // a close was sent already: nothing more goes out
    socket.reset();
    auto records = recordsOnceThere(server, 2);
    ASSERT_EQ(records.size(), 2u);
    // The answer repeats only the received code, never the reason.
    EXPECT_EQ(records[1], "8 masked " + c.answered);
}

// Codes are two big-endian bytes: 0x0f 0xa5 is 15 × 256 + 165 = 4005, 0x03 0xe8 is 1000; an empty
// or one-byte payload gives 1005, a generic text and an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Scripted, WsServerClose,
    ::testing::Values(CloseCase{"CodeAndReason", std::string("\x0f\xa5") + "server full", 4005, "server full",
                                std::string("\x0f\xa5")},
                      CloseCase{"CodeOnly", std::string("\x03\xe8"), 1000, "server closed the connection",
                                std::string("\x03\xe8")},
                      CloseCase{"NoPayload", "", 1005, "server closed the connection", ""},
                      CloseCase{"OneByte", "x", 1005, "server closed the connection", ""},
                      CloseCase{"ControlsInTheReasonAreShownEscaped", std::string("\x0f\xa3") + "bye\x1b]0;x\x07\n", 4003,
                                "bye\\x1b]0;x\\x07\\x0a", std::string("\x0f\xa3")}));

TEST(WsClose, SendsOneCloseFrameWithCode1000) {
    ScriptedServer server([&server](int fd) { upgradeThenSend(server, "")(fd); });
    auto socket = connectTo(server);
    wsClose(*socket);
    // The second wsClose must send nothing; only one close frame is recorded after the request.
    wsClose(*socket);
    socket.reset();
    auto records = recordsOnceThere(server, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], std::string("8 masked \x03\xe8"));
}

// lengthForm is the number of bits in the length field: 7 up to 125 bytes, 16 up to 65535, 64
// above.
struct SizeCase {
    std::size_t size;
    int lengthForm;
};

class WsSendText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WsSendText, OneMaskedFrameWithTheShortestLengthForm) {
    ClientFrame received;
    std::atomic<bool> read{false};  // publishes `received` to the test's thread
    ScriptedServer server([&received, &read](int fd) {
        net_test::sendText(fd, upgradeAnswerTo(net_test::readUntil(fd, "\r\n\r\n")));
        // Only the first frame is read, so a payload split over several frames would fail the
        // checks below.
        received = readClientFrame(fd);
        read.store(true);
        net_test::waitForPeerClose(fd);
    });
    std::string payload;
    // The payload cycles through a to z, so a shifted or lost byte shows up in the comparison.
    for (std::size_t i = 0; i < GetParam().size; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    {
        // The socket goes out of scope right after sending, which lets the script's
        // waitForPeerClose return.
        auto socket = connectTo(server);
        wsSendText(*socket, payload);
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!read.load() && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
    ASSERT_TRUE(read.load()) << "the server read no frame in " << kPatienceMs << " ms";
    ASSERT_TRUE(received.complete);
    EXPECT_TRUE(received.fin);
    EXPECT_EQ(received.opcode, 1);
    EXPECT_TRUE(received.masked);
    EXPECT_EQ(received.lengthForm, GetParam().lengthForm);
    EXPECT_EQ(received.payload, payload);
}

// Sizes on both sides of each boundary: 125 and 126, 65535 and 65536.
INSTANTIATE_TEST_SUITE_P(Sizes, WsSendText,
                         ::testing::Values(SizeCase{0, 7}, SizeCase{125, 7}, SizeCase{126, 16}, SizeCase{65535, 16},
                                           SizeCase{65536, 64}));

// Frames the client must refuse and the exact error text.
struct BadFrameCase {
    const char* name;
    std::string frames;
    std::string error;
};

std::ostream& operator<<(std::ostream& out, const BadFrameCase& c) { return out << c.name; }

class WsBadFrames : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(WsBadFrames, NamedError) {
    const BadFrameCase& c = GetParam();
    ScriptedServer server([&server, &c](int fd) { upgradeThenSend(server, c.frames)(fd); });
    auto socket = connectTo(server);
    WsMessage message;
    try {
        // Up to 100 receives of 100 ms each; a receive with nothing whole returns false, so only a
        // thrown error ends the loop early.
        for (int i = 0; i < 100; ++i) wsReceive(*socket, message, 100);
        FAIL() << "no error";
    } catch (const NetError& error) {
        EXPECT_EQ(error.what(), c.error);
    }
}

std::string oversizedHeader() {
    // 64-bit length 16777217, and no payload: the error comes before any of it.
    return std::string("\x82\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10);
}

// The limit is 16777216 bytes: a frame declaring one byte more fails from its header, and a
// full-size fragment plus one more byte fails as a message although each frame alone fits; opcodes
// 3 and 11 are reserved.
INSTANTIATE_TEST_SUITE_P(
    Scripted, WsBadFrames,
    ::testing::Values(BadFrameCase{"OversizedFrame", oversizedHeader(), "oversized WebSocket frame"},
                      BadFrameCase{"OversizedMessage",
                                   serverFrame(2, std::string(16777216, 'm'), false) + serverFrame(0, "x"),
                                   "oversized WebSocket message"},
                      BadFrameCase{"ReservedOpcode3", serverFrame(3, "?"), "unknown WebSocket opcode"},
                      BadFrameCase{"ReservedOpcode11", serverFrame(11, ""), "unknown WebSocket opcode"}));

TEST(WsReceive, ServerGoingAwayIsAConnectionError) {
    // The script ends after the answer without sending a close frame.
    ScriptedServer server([](int fd) {
        net_test::sendText(fd, upgradeAnswerTo(net_test::readUntil(fd, "\r\n\r\n")));
    });
    auto socket = connectTo(server);
    WsMessage message;
    try {
        for (int i = 0; i < 100; ++i) wsReceive(*socket, message, 100);
        FAIL() << "no error";
    } catch (const NetError& error) {
        EXPECT_STREQ(error.what(), "connection closed by server");
    }
}

TEST(WsReceive, LargestFrameIsAccepted) {
    // Exactly 16777216 bytes in one frame, the largest size that is still accepted.
    ScriptedServer server([&server](int fd) { upgradeThenSend(server, serverFrame(2, std::string(16777216, 'l')))(fd); });
    auto socket = connectTo(server);
    WsMessage message;
    ASSERT_TRUE(wsReceive(*socket, message, kPatienceMs)) << "no message";
    EXPECT_EQ(message.data.size(), 16777216u);
}

TEST(WsReceive, ZeroTimeOutReturnsAtOnceWhenNothingIsBuffered) {
    ScriptedServer server([&server](int fd) { upgradeThenSend(server, "")(fd); });
    auto socket = connectTo(server);
    WsMessage message;
    net_test::Stopwatch watch;
    EXPECT_FALSE(wsReceive(*socket, message, 0));
    // A 50 ms time-out with nothing to read returns false too, within the bound.
    EXPECT_FALSE(wsReceive(*socket, message, 50));
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

}  // namespace
}  // namespace quorvan_net
