// What the tool says for each mistake a user makes, with its exit status: malformed links,
// rates the receiver does not offer, a web server that is no Quorvan server, TLS and plain
// HTTP mixed up, IPv6 addresses, and usage errors of every command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "support/loopback.h"
#include "support/scripted_server.h"
#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tool_test::runTool;
using tool_test::ToolSimTest;

// One expectation for a command line: its exit status and the text of standard error's first line.
// SimWords compares this text with all of standard error instead.
struct WordsCase {
    std::vector<std::string> args;
    int exitStatus;
    std::string firstLine;  // of standard error
};

// Lets GoogleTest show a failing case as its arguments, each followed by a space, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const WordsCase& c) {
    for (const std::string& a : c.args) out << a << ' ';
    return out;
}

// With no newline, find returns npos and substr keeps the whole text, so an empty text gives an
// empty line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Links that must be refused before any name lookup. They run where a lookup can never be
// answered (fresh network and mount namespaces with a silent local name server), so a
// lookup that slipped through shows as a time-out, and no query leaves the machine.
class MalformedLink : public ::testing::TestWithParam<WordsCase> {
protected:
    // Making network and mount namespaces with unshare needs root, so other users skip these cases
    // instead of failing them.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
        // A resolver file naming only the loopback address. In a fresh network namespace nothing
        // answers there, so a lookup can only time out.
        test_common::writeFile(dir_.file("resolv.conf"), "nameserver 127.0.0.1\n");
    }

    tool_test::ToolResult jailed(const std::vector<std::string>& args) {
        test_common::ChildOptions options;
        // Private mount propagation keeps any mount made inside the jail from reaching the host.
        // The resolver file and the tool's path are passed to the jail program, and the tool's own
        // arguments follow.
        options.argv = {"/usr/bin/unshare", "-n", "-m", "--propagation", "private", LOOKUP_JAIL_PATH,
                        dir_.file("resolv.conf"), QUORVAN_NET_TOOL_PATH};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        test_common::ChildProcess child(options);
        // A 30-second deadline bounds each case, so a lookup that got through shows as a time-out
        // and not a hang.
        const auto status = child.wait(test_common::deadlineIn(std::chrono::seconds(30)));
        tool_test::ToolResult result;
        // On time-out the child is killed and the default result, with exitStatus -1, is returned
        // after a recorded failure.
        if (!status) {
            ADD_FAILURE() << "the tool never ended";
            child.kill();
            return result;
        }
        // The code is taken as reported, without the signal check that statusOf makes.
        result.exitStatus = status->code;
        result.out = child.output().text();
        result.err = child.error().text();
        return result;
    }

    test_common::TempDir dir_{"quorvan-words"};
};

TEST_P(MalformedLink, IsAUsageErrorThatNamesTheFault) {
    const WordsCase& c = GetParam();
    const tool_test::ToolResult result = jailed(c.args);
    // An exit status of 125 is what this test treats as the jail not being made. Such a case stops
    // here rather than being judged against the tool's expected words.
    ASSERT_NE(result.exitStatus, 125) << "the jail could not be made: " << result.err;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(firstLine(result.err), c.firstLine);
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
    // "cannot resolve" would show that the tool attempted a name lookup before refusing the link.
    EXPECT_EQ(result.err.find("cannot resolve"), std::string::npos);
}

// args[3] is the serial "S", which SimWords replaces. "-o -" names standard output as the target.
std::vector<std::string> streamTo(const std::string& link) { return {"stream", link, "--serial", "S", "-o", "-"}; }

// Each message starts with the command's name. probe and stream speak of a "server link" and fetch
// and ws of a "URL". Cases with a token check that it is not echoed.
INSTANTIATE_TEST_SUITE_P(
    Links, MalformedLink,
    ::testing::Values(
        WordsCase{{"probe", "https://"}, 2, "quorvan-net probe: invalid server link: no host"},
        WordsCase{{"probe", "http://"}, 2, "quorvan-net probe: invalid server link: no host"},
        WordsCase{{"probe", "https://#token=s3cret"}, 2, "quorvan-net probe: invalid server link: no host"},
        WordsCase{{"probe", "http://127.0.0.1:"}, 2, "quorvan-net probe: invalid server link: empty port"},
        WordsCase{{"probe", "http://127.0.0.1:35165:1"}, 2,
                  "quorvan-net probe: invalid server link: unexpected ':' after the port"},
        WordsCase{{"probe", "http://h:99999/#token=s3cret"}, 2, "quorvan-net probe: invalid server link: port out of range"},
        WordsCase{{"probe", "ftp://h"}, 2, "quorvan-net probe: invalid server link: unknown scheme ftp"},
        WordsCase{{"probe", "http://[::1"}, 2,
                  "quorvan-net probe: invalid server link: missing ']' after the IPv6 address"},
        WordsCase{streamTo("https://"), 2, "quorvan-net stream: invalid server link: no host"},
        WordsCase{streamTo("http://127.0.0.1:"), 2, "quorvan-net stream: invalid server link: empty port"},
        WordsCase{streamTo("http://127.0.0.1:35165:1?token=s3cret"), 2,
                  "quorvan-net stream: invalid server link: unexpected ':' after the port"},
        WordsCase{{"fetch", "https://"}, 2, "quorvan-net fetch: invalid URL: no host"},
        WordsCase{{"fetch", "http://127.0.0.1:"}, 2, "quorvan-net fetch: invalid URL: empty port"},
        WordsCase{{"ws", "wss://"}, 2, "quorvan-net ws: invalid URL: no host"},
        WordsCase{{"ws", "ws://h:1:2"}, 2, "quorvan-net ws: invalid URL: unexpected ':' after the port"}));

// Every command names its usage error on the first line, before the usage.
class UsageError : public ::testing::TestWithParam<WordsCase> {};

TEST_P(UsageError, NamesTheFault) {
    const WordsCase& c = GetParam();
    const tool_test::ToolResult result = runTool(c.args);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(firstLine(result.err), c.firstLine);
    // The usage text follows the fault on a later line and starts with the command's own name.
    EXPECT_THAT(result.err, HasSubstr("\nusage: quorvan-net " + c.args.front()));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsageError,
    ::testing::Values(WordsCase{{"probe"}, 2, "quorvan-net probe: a server LINK is required"},
                      WordsCase{{"probe", "http://h", "--bogus"}, 2, "quorvan-net probe: unknown option: --bogus"},
                      WordsCase{{"stream", "http://h"}, 2,
                                "quorvan-net stream: --serial is required (see `quorvan-net probe LINK`)"},
                      WordsCase{{"analyse"}, 2, "quorvan-net analyse: a FILE is required (- for standard input)"},
                      WordsCase{{"discover", "--x"}, 2, "quorvan-net discover: unknown option: --x"},
                      WordsCase{{"fetch"}, 2, "quorvan-net fetch: a URL is required"},
                      WordsCase{{"fetch", "ftp://h/#token=s3cret"}, 2, "quorvan-net fetch: invalid URL: unknown scheme ftp"},
                      WordsCase{{"ws"}, 2, "quorvan-net ws: a URL is required"},
                      WordsCase{{"decode"}, 2, "quorvan-net decode: an ITEMS file is required"},
                      WordsCase{{"encode"}, 2, "quorvan-net encode: RAW and -o ITEMS are required"},
                      WordsCase{{"generate"}, 2, "quorvan-net generate: -o RAW is required"}));

// A web server that serves a description but has no stream behind it: "not found" pages
// for everything else, and a plain HTTP error for a TLS hello, as web servers answer.
void webServerWithoutStream(int fd) {
    // Exactly five bytes are read first, which is the length of "GET /", so a request that is not
    // an HTTP GET, such as a TLS hello, is told apart before any line is read.
    const std::string start = net_test::readExactly(fd, 5);
    if (start.rfind("GET /", 0) != 0) {
        net_test::sendText(fd, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 30\r\n\r\n"
                               "<html><h1>Bad Request</h1>\r\n");
        net_test::waitForPeerClose(fd);  // the hello's unread rest would turn the close into a reset
        return;
    }
    // The five bytes already read are put back in front, so the request line can be matched whole.
    const std::string request = start + net_test::readUntil(fd, "\r\n\r\n");
    const std::string page = "<!DOCTYPE HTML><html><body><h1>Not Found</h1></body></html>";
    const std::string body = R"({"ws":"/iq"})";
    // The trailing space after the path means only the exact path /iqd.json gets the JSON
    // description. Every other GET gets the 404 page.
    if (request.rfind("GET /iqd.json ", 0) == 0) {
        net_test::sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    } else {
        net_test::sendText(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(page.size()) + "\r\n\r\n" + page);
    }
}

// A TLS-only server's answer to a plain request: an alert record.
void tlsOnlyServer(int fd) {
    // The whole plain request is read before the answer, so the tool sees a reply to a request it
    // has finished sending.
    net_test::readUntil(fd, "\r\n\r\n");
    net_test::sendText(fd, std::string("\x15\x03\x03\x00\x02\x02\x46", 7));
}

TEST(ServerWords, AWebServerWithoutStreamIsNoQuorvanServerAndNoMarkupIsShown) {
    net_test::ScriptedServer web(webServerWithoutStream);
    const std::string link = "http://127.0.0.1:" + std::to_string(web.port());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"probe", link}, streamTo(link)}) {
        const tool_test::ToolResult result = runTool(args);
        // Both commands must end with status 1 and print exactly one line. Checking for '<' shows
        // that no part of the HTML page is passed on.
        EXPECT_EQ(result.exitStatus, 1) << args.front();
        EXPECT_EQ(result.err, "server refused the stream (HTTP 404): not a Quorvan server, or it does not offer streaming\n");
        EXPECT_EQ(result.err.find('<'), std::string::npos) << result.err;
    }
}

TEST(ServerWords, TlsToAPlainServerSaysToUseHttp) {
    net_test::ScriptedServer web(webServerWithoutStream);
    const std::string port = std::to_string(web.port());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"probe", "https://127.0.0.1:" + port},
                                                 streamTo("127.0.0.1:" + port)}) {
        const tool_test::ToolResult result = runTool(args);
        EXPECT_EQ(result.exitStatus, 1) << args.front();
        EXPECT_EQ(result.err, "TLS handshake with 127.0.0.1 failed: the server answered in plain HTTP: try http://127.0.0.1:" +
                                  port + "\n");
    }
}

TEST(ServerWords, PlainHttpToATlsServerSaysToUseHttps) {
    net_test::ScriptedServer tls(tlsOnlyServer);
    const std::string port = std::to_string(tls.port());
    // The suggested https link keeps the port and the /sdr path of the link the user gave.
    const tool_test::ToolResult result = runTool({"probe", "http://127.0.0.1:" + port + "/sdr"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "malformed HTTP response: the server answered in TLS: try https://127.0.0.1:" + port + "/sdr\n");
}

using SimWords = ToolSimTest;

TEST_F(SimWords, RatesTheReceiverDoesNotOfferAreUsageErrorsThatNameItsRates) {
    // The simulator is started with one receiver whose serial is RTX, and that receiver's rate
    // list is what the messages quote.
    startSim({"--no-tls", "--receiver", "rtlsdr:RTX"});
    const std::string offers = "RTX offers 250k, 1.024M, 2.048M, 2.4M, 3.2M";
    const WordsCase cases[] = {
        {{"--rate", "10k"}, 2, "quorvan-net stream: --rate 10k: " + offers},
        {{"--rate", "20M"}, 2, "quorvan-net stream: --rate 20M: " + offers},
        {{"--rate", "2.048M", "--narrow", "3M"}, 2,
         "quorvan-net stream: --narrow 3M: wider than the band it is cut from (--rate 2.048M)"},
    };
    for (const WordsCase& c : cases) {
        std::vector<std::string> args = streamTo(link());
        // Replaces the placeholder serial "S" from streamTo with the simulator's receiver.
        args[3] = "RTX";
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_test::ToolResult result = runTool(args);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c << result.err;
        // The whole of standard error must be this one line, with no usage text after it, unlike
        // the UsageError cases.
        EXPECT_EQ(result.err, c.firstLine + "\n") << c;
    }
}

TEST_F(SimWords, TlsToThePlainSimulatorSaysToUseHttpWithIpv6Brackets) {
    // The simulator listens only on the IPv6 loopback address, so every link here needs the
    // bracketed form.
    startSim({"--no-tls", "--listen", "::1"});
    const std::string port = std::to_string(sim->port());
    const tool_test::ToolResult plain = runTool({"probe", "http://[::1]:" + port});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    // The report repeats the host with its brackets, as the link gave it.
    EXPECT_THAT(plain.out, StartsWith("server: http://[::1]:" + port + "\n"));
    // With no scheme the tool tries TLS, and the message names the host in brackets.
    const tool_test::ToolResult secure = runTool({"probe", "[::1]:" + port});
    EXPECT_EQ(secure.exitStatus, 1);
    EXPECT_THAT(secure.err, StartsWith("TLS handshake with [::1] failed: "));
}

}  // namespace
