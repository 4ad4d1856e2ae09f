/*
 * Tests httpFetch, httpRequest and decodeChunkedBody. An nginx server with test certificates,
 * started once per suite, covers real responses, pinned TLS, certificate errors and redirects.
 * Scripted servers that send fixed bytes pin down the exact request form and the refusal of bad
 * addresses. They also cover body framing by Content-Length, by close or by chunks, header
 * normalisation, failure messages, time-outs and which redirects are followed. Parameterised
 * suites hold wire bytes with the status and body or error expected. The TLS pin is the server
 * certificate's fingerprint, and a TLS fetch with an empty pin throws CertError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/free_port.h"
#include "net/http_client.h"
#include "support/certificate_suite.h"
#include "support/hostile_server.h"
#include "support/loopback.h"
#include "support/real_servers.h"
#include "support/scripted_server.h"
#include "test_timing.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using net_test::ScriptedServer;

const int kTimeoutMs = 3000;
const char kDescription[] = "{\"name\":\"test receiver\"}\n";

Url plainUrl(int port, const std::string& path = "") { return Url{false, "127.0.0.1", port, path}; }

// Returns the NetError's message, or "no error" so that a fetch that succeeds shows up as a
// mismatched string.
std::string fetchError(const Url& url, int timeoutMs = kTimeoutMs) {
    try {
        httpFetch(url, "GET", "/iqd.json", "", timeoutMs);
    } catch (const NetError& error) {
        return error.what();
    }
    return "no error";
}

// A server that answers every request with the same bytes and closes (or holds the connection).
ScriptedServer::Script answer(const std::string& bytes, bool holdOpen = false) {
    // Captures by value because the script is run after this call returns. Reading up to the blank
    // line consumes the whole request before the answer is sent.
    return [bytes, holdOpen](int fd) {
        net_test::readUntil(fd, "\r\n\r\n");
        net_test::sendText(fd, bytes);
        // Holding the connection open leaves only the response's own framing to end the body.
        if (holdOpen) net_test::waitForPeerClose(fd);
    };
}

// ---- against nginx ------------------------------------------------------

class HttpAgainstNginx : public net_test::CertificateSuite {
protected:
    static void SetUpTestSuite() {
        // Certificates come first because nginx is started with the server certificate and key.
        CertificateSuite::SetUpTestSuite();
        nginx_ = std::make_unique<net_test::NginxServer>(certs().serverCert(), certs().serverKey(),
                                                         test_common::freeLoopbackPort());
        nginx_->addFile("iqd.json", kDescription);
        nginx_->addFile("moved/iqd.json", "{\"moved\":true}");
        nginx_->addFile("elsewhere/iqd.json", "{\"wrong\":\"the location's path is not used\"}");
    }
    static void TearDownTestSuite() {
        // Torn down in the reverse order of set-up, nginx before the certificates it serves.
        nginx_.reset();
        CertificateSuite::TearDownTestSuite();
    }
    static net_test::NginxServer& nginx() { return *nginx_; }
    // The same value CertError reports as fingerprint, so tests can pin exactly what an untrusted
    // fetch would report.
    static std::string serverPin() { return pinOf(certs().serverCert()); }

private:
    static std::unique_ptr<net_test::NginxServer> nginx_;
};

std::unique_ptr<net_test::NginxServer> HttpAgainstNginx::nginx_;

TEST_F(HttpAgainstNginx, FetchesADocument) {
    HttpResponse response = httpFetch(plainUrl(nginx().httpPort()), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kDescription);
    // sizeof counts the terminating NUL, hence the minus one for the document's length.
    EXPECT_EQ(response.headers["content-length"], std::to_string(sizeof kDescription - 1));
    EXPECT_THAT(response.headers["server"], HasSubstr("nginx"));
}

TEST_F(HttpAgainstNginx, FetchesOverPinnedTls) {
    Url url{true, "localhost", nginx().tlsPort(), ""};
    HttpResponse response = httpFetch(url, "GET", "/iqd.json", serverPin(), kTimeoutMs);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kDescription);
}

TEST_F(HttpAgainstNginx, UntrustedTlsServerGivesCertError) {
    Url url{true, "localhost", nginx().tlsPort(), ""};
    try {
        httpFetch(url, "GET", "/iqd.json", "", kTimeoutMs);
        FAIL() << "untrusted server accepted";
    } catch (const CertError& error) {
        // The error carries the server's fingerprint, the value a caller would pass as the pin to
        // trust it.
        EXPECT_EQ(error.fingerprint, serverPin());
    }
}

TEST_F(HttpAgainstNginx, ErrorStatusesAreResponses) {
    // The base path picks what nginx answers; 404 and 500 come back as responses, not as errors.
    EXPECT_EQ(httpFetch(plainUrl(nginx().httpPort(), "/missing"), "GET", "/iqd.json", "", kTimeoutMs).status, 404);
    HttpResponse failed = httpFetch(plainUrl(nginx().httpPort(), "/error"), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "broken\n");
}

TEST_F(HttpAgainstNginx, RedirectToTlsPortIsFollowedWithTheFirstBasePath) {
    // /moved on the plain port redirects to the TLS port. The base path /moved and the pin carry
    // over, so moved/iqd.json is fetched over TLS.
    HttpResponse response =
        httpFetch(plainUrl(nginx().httpPort(), "/moved"), "GET", "/iqd.json", serverPin(), kTimeoutMs);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"moved\":true}");
}

// Whoever answers the plain leg could rewrite what the TLS server would have said.
TEST_F(HttpAgainstNginx, RedirectFromTlsToPlainHttpIsRefused) {
    // The plain target records its visits, so the test can show afterwards that nothing was
    // fetched from it.
    net_test::HostileServer plain(net_test::HostilePlan::describing(R"({"ws":"ws://127.0.0.1:1/iq"})"));
    const std::string location = "http://127.0.0.1:" + std::to_string(plain.port()) + "/iqd.json";
    try {
        // nginx's /downgrade/PORT path answers with a redirect to the plain server on that port.
        httpFetch(Url{true, "localhost", nginx().tlsPort(), "/downgrade/" + std::to_string(plain.port())}, "GET",
                  "/iqd.json", serverPin(), kTimeoutMs);
        ADD_FAILURE() << "the redirect was followed";
    } catch (const NetError& error) {
        EXPECT_EQ(error.what(), "refused the server's redirect to " + location + ": not encrypted like the link");
        EXPECT_EQ(error.kind(), NetErrorKind::kProtocol);
    }
    EXPECT_TRUE(plain.visits().empty()) << "something was fetched over plain HTTP";
}

TEST_F(HttpAgainstNginx, RelativeRedirectIsReturnedAsItCame) {
    // A 302 to a relative location comes back as it was sent, location header included.
    HttpResponse response = httpFetch(plainUrl(nginx().httpPort(), "/relative"), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers["location"], "/iqd.json");
}

// ---- against scripted servers -------------------------------------------

TEST(HttpRequestBytes, AreExactlyTheFixedForm) {
    // The script captures server by reference to record the request; a 204 with Content-Length 0
    // ends the response at once.
    ScriptedServer server([&server](int fd) {
        server.record(net_test::readUntil(fd, "\r\n\r\n"));
        net_test::sendText(fd, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    });
    // Base path /base and target /iqd.json are joined into /base/iqd.json.
    httpRequest(plainUrl(server.port(), "/base"), "GET", "/iqd.json", "", kTimeoutMs);
    ASSERT_EQ(server.records().size(), 1u);
    // Host carries the port. Connection: close means the client reads a single response per
    // connection.
    EXPECT_EQ(server.records()[0], "GET /base/iqd.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                       "\r\nUser-Agent: Quorvan-Net/1.0\r\nAccept: application/json\r\n"
                                       "Connection: close\r\n\r\n");
}

// Nothing in an address, whatever text it came from, may end the request line or add a header:
// such a request is not sent at all.
TEST(HttpRequestBytes, AnAddressThatCouldAddToTheRequestIsNotSent) {
    net_test::HostileServer server(net_test::HostilePlan::describing("{}"));
    const struct {
        const char* name;
        std::string path;
        std::string target;
    } cases[] = {
        {"a blank in the path", "/a b", "/iqd.json"},
        {"a line break in the path", "/x HTTP/1.1\r\nHost: victim\r\n\r\nGET /y", "/iqd.json"},
        {"a control character in the target", "", "/iqd.json\x01"},
        {"a non-ASCII byte in the path", "/caf\xc3\xa9", "/iqd.json"},
        {"DEL in the target", "", "/\x7f"},
    };
    // Each case must throw before anything is sent, and the error text itself must hold no
    // carriage return.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            httpFetch(plainUrl(server.port(), c.path), "GET", c.target, "", kTimeoutMs);
            ADD_FAILURE() << "sent";
        } catch (const NetError& error) {
            EXPECT_THAT(error.what(), ::testing::StartsWith("refused to send a request for http://127.0.0.1:"));
            EXPECT_THAT(error.what(), ::testing::EndsWith(": invalid character in the address"));
            EXPECT_EQ(std::string(error.what()).find('\r'), std::string::npos);
        }
    }
    // A line break in the host is refused the same way by httpRequest.
    EXPECT_THROW(httpRequest(Url{false, "127.0.0.1\r\nX-Evil: 1", server.port(), ""}, "GET", "/iqd.json", "", kTimeoutMs),
                 NetError);
    EXPECT_TRUE(server.visits().empty());
    // A percent-encoded blank is accepted and sent unchanged, so only raw bytes are refused, not
    // what they encode.
    EXPECT_EQ(httpFetch(plainUrl(server.port(), "/a%20b"), "GET", "/iqd.json", "", kTimeoutMs).status, 200);
    ASSERT_EQ(server.visits().size(), 1u);
    EXPECT_THAT(server.visits()[0].request, ::testing::StartsWith("GET /a%20b/iqd.json HTTP/1.1\r\n"));
}

TEST(HttpResponseReading, ContentLengthEndsTheResponseWithoutWaitingForTheClose) {
    // Held open after the five bytes, so the close cannot end the read.
    ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true));
    net_test::Stopwatch watch;
    // A read deadline far away: only the Content-Length can end this read early.
    HttpResponse response = httpFetch(plainUrl(server.port()), "GET", "/iqd.json", "", 60000);
    EXPECT_EQ(response.body, "hello");
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

// One scripted answer: the raw bytes on the wire, and the status and body httpFetch must make of
// them.
struct ResponseCase {
    const char* name;
    const char* wire;
    int status;
    const char* body;
};

// gtest prints parameters with this, so a failing case shows its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const ResponseCase& c) { return out << c.name; }

class HttpResponseCases : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HttpResponseCases, BodyAsTheServerMeantIt) {
    ScriptedServer server(answer(GetParam().wire));
    HttpResponse response = httpFetch(plainUrl(server.port()), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.status, GetParam().status);
    EXPECT_EQ(response.body, GetParam().body);
}

// Without a length the body runs to the close. Content-Length cuts a longer body, and a shorter
// one is taken at the close. Header names match in any case and extra blanks after the colon are
// trimmed, but a blank before the colon hides the header. Chunked is recognised in any case, even
// after another coding. The chunk example decodes 4+5+14 bytes (E is hex 14) and drops the trailer
// and the rest. A chunk claiming 0xff bytes keeps what arrived, and a status without digits gives
// 0.
INSTANTIATE_TEST_SUITE_P(
    Scripted, HttpResponseCases,
    ::testing::Values(
        ResponseCase{"NoLengthEndsAtClose", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nall of\r\nthis", 200, "all of\r\nthis"},
        ResponseCase{"LongerBodyIsCut", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200, "abc"},
        ResponseCase{"ShorterBodyAsReceived", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc", 200, "abc"},
        ResponseCase{"LowerCaseName", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nabc", 200, "ab"},
        ResponseCase{"CapitalisedName", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:  2\r\n\r\nabc", 200, "ab"},
        ResponseCase{"BlankBeforeColonHidesLength", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nabc", 200, "abc"},
        ResponseCase{"Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4;name=value\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\nextra",
                     200, "Wikipedia in\r\n\r\nchunks."},
        ResponseCase{"ChunkedAfterAnotherCoding",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "abc"},
        ResponseCase{"ChunkRunningPastTheEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nabc", 200,
                     "abc"},
        ResponseCase{"StatusNotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
        ResponseCase{"StatusWithoutDigits", "HTTP/1.1 OK\r\n\r\n", 0, ""}));

TEST(HttpResponseReading, ATlsAnswerToPlainHttpSuggestsHttps) {
    // A TLS server's alert for a request that was no hello.
    ScriptedServer server(answer(std::string("\x15\x03\x03\x00\x02\x02\x46", 7)));
    try {
        httpFetch(Url{false, "127.0.0.1", server.port(), "/sdr"}, "GET", "/iqd.json", "", 5000);
        FAIL() << "a TLS record was read as HTTP";
    } catch (const NetError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "malformed HTTP response: the server answered in TLS: try https://127.0.0.1:" + std::to_string(server.port()) + "/sdr");
    }
}

TEST(HttpResponseReading, HeaderNamesAndValuesAreNormalised) {
    // Blanks and tabs around names, colon and value are trimmed and names are lower-cased. A later
    // duplicate replaces the earlier one and a line without a colon is dropped, leaving one
    // header.
    ScriptedServer server(answer("HTTP/1.1 200 OK\r\n  X-Name \t:  first \r\nx-name: second\r\nno colon\r\n\r\n"));
    HttpResponse response = httpFetch(plainUrl(server.port()), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers["x-name"], "second");
}

struct FailureCase {
    const char* name;
    const char* wire;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class HttpFailureCases : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpFailureCases, NamedError) {
    ScriptedServer server(answer(GetParam().wire));
    EXPECT_EQ(fetchError(plainUrl(server.port())), GetParam().error);
}

// An empty or cut-off header is a malformed response. A status line with no blank after the
// version is a malformed status line, unlike "HTTP/1.1 OK", which gives status 0.
INSTANTIATE_TEST_SUITE_P(Scripted, HttpFailureCases,
                         ::testing::Values(FailureCase{"CloseWithoutAnything", "", "malformed HTTP response"},
                                           FailureCase{"CloseInsideTheHeader", "HTTP/1.1 200 OK\r\nX: y\r\n",
                                                       "malformed HTTP response"},
                                           FailureCase{"StatusLineWithoutBlank", "HTTP/1.1\r\nX: y\r\n\r\n",
                                                       "malformed HTTP status line"}));

TEST(HttpResponseReading, SilentServerTimesOut) {
    ScriptedServer server([](int fd) { net_test::waitForPeerClose(fd); });
    net_test::Stopwatch watch;
    // The server waits without answering; the 300 ms limit must end the read.
    EXPECT_EQ(fetchError(plainUrl(server.port()), 300), "timed out reading response");
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
}

TEST(HttpResponseReading, EndlessHeaderIsCutOff) {
    std::atomic<bool> done{false};
    // Sends an endless header value in 64 KiB pieces until told to stop or a send fails, so the
    // client hits either its size cap or its 2000 ms time-out.
    ScriptedServer server([&done](int fd) {
        net_test::readUntil(fd, "\r\n\r\n");
        net_test::sendText(fd, "HTTP/1.1 200 OK\r\nX-Endless: ");
        const std::string filler(65536, 'a');
        while (!done.load() && net_test::sendText(fd, filler)) {
        }
    });
    net_test::Stopwatch watch;
    std::string error = fetchError(plainUrl(server.port()), 2000);
    // Set after the fetch returns so that the filler loop stops.
    done.store(true);
    EXPECT_TRUE(error == "response too large" || error == "timed out reading response") << error;
    // The bound allows for the full 2000 ms time-out on top of the usual margin.
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs + 2000);
}

TEST(HttpRedirects, FollowedOnceKeepingTheBasePath) {
    // The second server answers with yet another absolute redirect. The test expects it back as
    // the response, so only one redirect is followed.
    ScriptedServer second([&second](int fd) {
        second.record(net_test::readUntil(fd, "\r\n\r\n"));
        net_test::sendText(fd, "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/third\r\nContent-Length: 0\r\n\r\n");
    });
    // The first redirect names /ignored/path; the second server's record must show /base/iqd.json
    // instead.
    ScriptedServer first(answer("HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:" + std::to_string(second.port()) +
                                "/ignored/path\r\nContent-Length: 0\r\n\r\n"));
    HttpResponse response = httpFetch(plainUrl(first.port(), "/base"), "GET", "/iqd.json", "", kTimeoutMs);
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.headers["location"], "http://127.0.0.1:1/third");
    ASSERT_EQ(second.records().size(), 1u);
    EXPECT_THAT(second.records()[0], ::testing::StartsWith("GET /base/iqd.json HTTP/1.1\r\n"));
}

// Redirects that are not followed: returned as they came.
INSTANTIATE_TEST_SUITE_P(
    NotFollowed, HttpResponseCases,
    ::testing::Values(ResponseCase{"RelativeLocation", "HTTP/1.1 302 Found\r\nLocation: /relative\r\n\r\nr", 302, "r"},
                      ResponseCase{"OtherScheme", "HTTP/1.1 307 Temp\r\nLocation: ftp://h/x\r\n\r\nf", 307, "f"},
                      ResponseCase{"NoLocation", "HTTP/1.1 308 Perm\r\n\r\nn", 308, "n"},
                      ResponseCase{"NotARedirectStatus",
                                   "HTTP/1.1 303 See Other\r\nLocation: http://127.0.0.1:1/\r\n\r\ns", 303, "s"}));

struct ChunkCase {
    std::string raw;
    std::string decoded;
};

// Escapes CR and LF so each parameter prints on one line.
std::ostream& operator<<(std::ostream& out, const ChunkCase& c) {
    std::string shown;
    for (char ch : c.raw) shown += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
    return out << '"' << shown << '"';
}

class ChunkDecoding : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkDecoding, Decodes) { EXPECT_EQ(decodeChunkedBody(GetParam().raw), GetParam().decoded); }

// Empty decodes to empty, and a last chunk without its CRLF is kept whole. Sizes are hex (A is
// ten), and an extension after ";" is ignored. A size that is not hex, or a size line with no
// CRLF, yields nothing. A size too large for any integer still yields the bytes present.
INSTANTIATE_TEST_SUITE_P(Bodies, ChunkDecoding,
                         ::testing::Values(ChunkCase{"", ""}, ChunkCase{"3\r\nabc", "abc"},
                                           ChunkCase{"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
                                           ChunkCase{"A\r\n0123456789\r\n0\r\n", "0123456789"},
                                           ChunkCase{"2;x=1\r\nab\r\n", "ab"}, ChunkCase{"zz\r\nab\r\n", ""},
                                           ChunkCase{"3", ""},
                                           ChunkCase{"ffffffffffffffffffffff\r\nab", "ab"}));

}  // namespace
}  // namespace quorvan_net
