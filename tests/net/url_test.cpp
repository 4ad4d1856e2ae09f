/*
 * Tests the address parsers against tables of inputs: parseUrl for plain http and https URLs,
 * parseServerLink for links that may carry a token, and serverLinkProblem and urlProblem for the
 * message naming a link's fault. A rejected input gives an all-empty value: not secure, no host,
 * port 0, no path. The server-link table ties the message to the parser, so a link parses only
 * when it has no problem or its problem is marked as tolerated. Smaller tests pin down the helpers
 * that format addresses, pick the token, check characters and trim.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/url.h"

namespace quorvan_net {
namespace {

// The expected result of parsing one input, down to the text linkText makes from it.
struct UrlCase {
    const char* input;
    bool secure;
    const char* host;
    int port;
    const char* path;
    const char* text;  // linkText of the result
};

// Prints only the input, so a failing row is named by what was parsed.
std::ostream& operator<<(std::ostream& out, const UrlCase& c) { return out << '"' << c.input << '"'; }

class ParseUrlValid : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlValid, FillsFieldsAndDefaults) {
    const UrlCase& c = GetParam();
    Url url = parseUrl(c.input);
    EXPECT_TRUE(url.valid());
    EXPECT_EQ(url.secure, c.secure);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    // linkText rebuilds the address in a normal form: lower-case scheme, default port left out,
    // IPv6 host bracketed.
    EXPECT_EQ(linkText(url), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ParseUrlValid,
    ::testing::Values(
        UrlCase{"http://example.org", false, "example.org", 80, "", "http://example.org"},
        UrlCase{"https://example.org", true, "example.org", 443, "", "https://example.org"},
        UrlCase{"HTTPS://Example.org:8443/base/", true, "Example.org", 8443, "/base", "https://Example.org:8443/base"},
        UrlCase{"HtTp://h:443", false, "h", 443, "", "http://h:443"},
        UrlCase{" \t\r\nhttp://h:81/x \n", false, "h", 81, "/x", "http://h:81/x"},
        UrlCase{"receiver", true, "receiver", 8073, "", "https://receiver:8073"},
        UrlCase{"192.168.1.20", true, "192.168.1.20", 8073, "", "https://192.168.1.20:8073"},
        UrlCase{"radio.example.org", true, "radio.example.org", 443, "", "https://radio.example.org"},
        UrlCase{"PI.LOCAL", true, "PI.LOCAL", 8073, "", "https://PI.LOCAL:8073"},
        UrlCase{"a.local", true, "a.local", 8073, "", "https://a.local:8073"},
        UrlCase{".local", true, ".local", 443, "", "https://.local"},
        UrlCase{"receiver:80", true, "receiver", 80, "", "https://receiver:80"},
        UrlCase{"receiver:", true, "receiver", 8073, "", "https://receiver:8073"},
        UrlCase{"http://h:", false, "h", 80, "", "http://h"},
        UrlCase{"http://[fe80::1]x", false, "fe80::1", 80, "", "http://[fe80::1]"},
        UrlCase{"https://[::1]:9000/p", true, "::1", 9000, "/p", "https://[::1]:9000/p"},
        UrlCase{"http://[fe80::1]", false, "fe80::1", 80, "", "http://[fe80::1]"},
        UrlCase{"[::1]:35165", true, "::1", 35165, "", "https://[::1]:35165"},
        UrlCase{"http://[fe80::1%25eth0]:81", false, "fe80::1%25eth0", 81, "", "http://[fe80::1%25eth0]:81"},
        UrlCase{"http://::1", false, "::1", 80, "", "http://[::1]"},
        UrlCase{"fe80::1", true, "fe80::1", 8073, "", "https://[fe80::1]:8073"},
        UrlCase{"http://user:pw@h:81", false, "h", 81, "", "http://h:81"},
        UrlCase{"http://a@b@h", false, "h", 80, "", "http://h"},
        UrlCase{"http://h/a//", false, "h", 80, "/a", "http://h/a"},
        UrlCase{"http://h/", false, "h", 80, "", "http://h"},
        UrlCase{"http://h/p?q=1#f", false, "h", 80, "/p", "http://h/p"},
        UrlCase{"http://h?x/p", false, "h?x", 80, "/p", "http://h?x/p"},
        UrlCase{"http://h:65535", false, "h", 65535, "", "http://h:65535"}));

class ParseUrlInvalid : public ::testing::TestWithParam<const char*> {};

// Any rejection leaves every field at its empty value rather than a partial parse.
TEST_P(ParseUrlInvalid, GivesTheEmptyValue) {
    Url url = parseUrl(GetParam());
    EXPECT_FALSE(url.valid());
    EXPECT_FALSE(url.secure);
    EXPECT_EQ(url.host, "");
    EXPECT_EQ(url.port, 0);
    EXPECT_EQ(url.path, "");
}

// Only http and https are accepted. Port 0, ports above 65535, numbers too long for an integer,
// non-numeric ports, a second ':' after the port and a missing host are all refused.
INSTANTIATE_TEST_SUITE_P(Rejected, ParseUrlInvalid,
                         ::testing::Values("", " \t\r\n", "ws://h", "wss://h", "ftp://h", "http://", "http:///p",
                                           "http://[::1", "http://[]:80", "h:8a", "h:0", "h:65536",
                                           "h:99999999999999999999", "http://h:-1", "http://user@", "http://h:1:2",
                                           "https://", "https:///"));

// Nothing that could end a request line or a header, or pass for another character, gets into
// a host or a path, whichever reading takes it.
INSTANTIATE_TEST_SUITE_P(
    NotVisibleAscii, ParseUrlInvalid,
    ::testing::Values("http://a b", "http://h\x01", "http://h\x7f:81", "http://h\r\nX:81", "http://b\xc3\xbc" "cher.de",
                      "[::1\x0b]:80", "http://h/a b", "http://h/a\r\nHost: x", "https://h/\x01", "http://h/\x7f",
                      "http://h/caf\xc3\xa9", "http://h/a\tb/", "receiver/\x1b[2J"));

// One link and the message serverLinkProblem must give for it. parsedAnyway marks a fault that
// parseServerLink still accepts.
struct ProblemCase {
    const char* input;
    const char* problem;  // "" for an address
    bool parsedAnyway;    // a slip only the strict reading names: the parser takes the address
};

std::ostream& operator<<(std::ostream& out, const ProblemCase& c) { return out << '"' << c.input << '"'; }

class ServerLinkProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ServerLinkProblems, NameTheFaultAndAgreeWithTheParser) {
    const ProblemCase& c = GetParam();
    EXPECT_EQ(serverLinkProblem(c.input), c.problem);
    // The link is valid exactly when there is no problem or the row marks it as parsed anyway, so
    // the two functions cannot disagree.
    EXPECT_EQ(parseServerLink(c.input).valid(), std::string(c.problem).empty() || c.parsedAnyway);
    // Tokens and user info in the table contain "secret", and the message must never repeat them.
    EXPECT_EQ(serverLinkProblem(c.input).find("secret"), std::string::npos);
}

// The tolerated faults are an empty port, text after ']', and a '"' in the host. A fragment alone
// counts as an empty link, and a scheme containing a space is reported without naming it.
INSTANTIATE_TEST_SUITE_P(
    Links, ServerLinkProblems,
    ::testing::Values(
        ProblemCase{"receiver", "", false}, ProblemCase{"receiver:9000", "", false}, ProblemCase{"192.168.1.20", "", false},
        ProblemCase{"https://h", "", false}, ProblemCase{"http://h:81/base/", "", false}, ProblemCase{"[::1]:35165", "", false},
        ProblemCase{"fe80::1", "", false}, ProblemCase{"http://[::1]:81/#token=secret", "", false},
        ProblemCase{"https://h/?token=secret", "", false}, ProblemCase{"https://h:8073/admin/#token=secret", "", false},
        ProblemCase{"http://user:secret@h", "", false}, ProblemCase{"HTTPS://H", "", false},
        ProblemCase{"", "empty link", false}, ProblemCase{" \t ", "empty link", false},
        ProblemCase{"#token=secret", "empty link", false},
        ProblemCase{"https://", "no host", false}, ProblemCase{"http://", "no host", false}, ProblemCase{"https:///", "no host", false},
        ProblemCase{"http://:80", "no host", false}, ProblemCase{"https://:8073/#token=secret", "no host", false},
        ProblemCase{"http://[]:80", "no host", false}, ProblemCase{"http://user@", "no host", false},
        ProblemCase{"http://127.0.0.1:", "empty port", true}, ProblemCase{"receiver:", "empty port", true},
        ProblemCase{"http://[::1]:", "empty port", true}, ProblemCase{"http://h:/p", "empty port", true},
        ProblemCase{"http://h:0", "port out of range", false}, ProblemCase{"h:65536", "port out of range", false},
        ProblemCase{"h:99999999999999999999", "port out of range", false},
        ProblemCase{"http://h:8o", "port is not a number", false}, ProblemCase{"http://h:-1", "port is not a number", false},
        ProblemCase{"http://127.0.0.1:35165:1", "unexpected ':' after the port", false},
        ProblemCase{"h:1:secret", "unexpected ':' after the port", false},
        ProblemCase{"http://[::1", "missing ']' after the IPv6 address", false},
        ProblemCase{"http://[::1]x", "unexpected text after ']'", true},
        ProblemCase{"http://a b", "invalid character in the host", false},
        ProblemCase{"https://b\xc3\xbc" "cher.de/#token=secret", "invalid character in the host", false},
        ProblemCase{"http://h\x7f", "invalid character in the host", false},
        ProblemCase{"http://h/a b", "invalid character in the path", false},
        ProblemCase{"https://h/a\r\nHost: x/#token=secret", "invalid character in the path", false},
        ProblemCase{"http://h/caf\xc3\xa9", "invalid character in the path", false},
        ProblemCase{"http://h\"x", "invalid character in the host", true},
        ProblemCase{"ftp://h", "unknown scheme ftp", false}, ProblemCase{"ws://h/#token=secret", "unknown scheme ws", false},
        ProblemCase{"my site://h", "unknown scheme", false}));

// urlProblem gives the same messages for single URLs; wss is an unknown scheme here.
TEST(UrlProblem, NamesTheFaultOfAUrl) {
    EXPECT_EQ(urlProblem("http://h/p?q=1"), "");
    EXPECT_EQ(urlProblem("https://"), "no host");
    EXPECT_EQ(urlProblem("http://h:"), "empty port");
    EXPECT_EQ(urlProblem("wss://h"), "unknown scheme wss");
    EXPECT_EQ(urlProblem("http://h/a\tb"), "invalid character in the path");
    EXPECT_EQ(urlProblem("http://h\x01:80"), "invalid character in the host");
}

// The expected linkText and token for one link; text is empty when the link is rejected.
struct LinkCase {
    const char* input;
    const char* text;  // linkText, "" when invalid
    const char* token;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << '"' << c.input << '"'; }

class ParseServerLinkCases : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ParseServerLinkCases, AddressAndToken) {
    const LinkCase& c = GetParam();
    ServerLink link = parseServerLink(c.input);
    EXPECT_EQ(link.valid() ? linkText(link) : std::string(), c.text);
    EXPECT_EQ(link.token, c.token);
    // A rejected link also loses its host and port. The token is checked for every row and is
    // empty for each rejected one.
    if (!link.valid()) {
        EXPECT_EQ(link.host, "");
        EXPECT_EQ(link.port, 0);
    }
}

// One last path segment is dropped when it has a dot or is named admin, while an empty segment, as
// in //admin, keeps the path. The token comes from the fragment before the query, taking the first
// of repeated names, and the name is case-sensitive. %XX escapes are decoded, but a token with a
// broken escape is kept as written, and '+' stays '+'. A space is allowed in a token, though a
// path containing one is rejected.
INSTANTIATE_TEST_SUITE_P(
    Links, ParseServerLinkCases,
    ::testing::Values(
        LinkCase{" \t\r\n ", "", ""},
        LinkCase{"  https://h:8073/  ", "https://h:8073", ""},
        LinkCase{"https://h:8073/admin/#token=a%2Bb", "https://h:8073", "a+b"},
        LinkCase{"https://h:8073/#token=abc", "https://h:8073", "abc"},
        LinkCase{"https://h/index.html", "https://h", ""},
        LinkCase{"https://h/base/iqd.json", "https://h/base", ""},
        LinkCase{"https://h/base/admin", "https://h/base", ""},
        LinkCase{"https://admin", "https://admin", ""},
        LinkCase{"https://h//admin", "https://h//admin", ""},
        LinkCase{"https://h/admin/index.html", "https://h/admin", ""},
        LinkCase{"https://h/?token=q#token=f", "https://h", "f"},
        LinkCase{"https://h/?token=q", "https://h", "q"},
        LinkCase{"https://h/#a=1&token=t2&token=t3", "https://h", "t2"},
        LinkCase{"https://h/#Token=x", "https://h", ""},
        LinkCase{"https://h/#token=ab%", "https://h", "ab%"},
        LinkCase{"https://h/#token=a%4", "https://h", "a%4"},
        LinkCase{"https://h/#token=a+b%zz", "https://h", "a+b%zz"},
        LinkCase{"https://h/#token=%41%62", "https://h", "Ab"},
        LinkCase{"ws://h/#token=secret", "", ""},
        LinkCase{"https://:8073/#token=secret", "", ""},
        LinkCase{"receiver#token=t", "https://receiver:8073", "t"},
        LinkCase{"https://h/base//", "https://h/base", ""},
        LinkCase{"https://h/a b/#token=t", "", ""},
        LinkCase{"https://h\x01/#token=t", "", ""},
        LinkCase{"https://h/#token=a b", "https://h", "a b"}));

// Visible means 0x21 through 0x7e. Space, DEL, control bytes and every byte of a UTF-8 sequence
// fail, and the empty string passes.
TEST(VisibleAscii, IsExactlyExclamationMarkToTilde) {
    EXPECT_TRUE(isVisibleAscii(""));
    EXPECT_TRUE(isVisibleAscii("!azAZ09~/%[]:"));
    for (const char* text : {" ", "\x20", "\x7f", "\x1f", "a\tb", "\x80", "\xff", "\xc3\xa9"})
        EXPECT_FALSE(isVisibleAscii(text)) << testing::PrintToString(std::string(text));
    // The string is built with an explicit length so the NUL stays inside it and must be refused.
    EXPECT_FALSE(isVisibleAscii(std::string("a\0b", 3)));
}

// The name must be a whole parameter, so xtoken does not match. %2b and %2B both decode to '+',
// and a literal '+' stays '+', giving "+++".
TEST(TokenParam, TakesTheFirstTokenParameter) {
    EXPECT_EQ(tokenParam(""), "");
    EXPECT_EQ(tokenParam("token="), "");
    EXPECT_EQ(tokenParam("x=1&token=a&token=b"), "a");
    EXPECT_EQ(tokenParam("xtoken=a"), "");
    EXPECT_EQ(tokenParam("token=%2b%2B+"), "+++");
}

// The omitted port follows secure: 443 is left out for https but kept for http, and 80 is left out
// for http. An IPv6 host is bracketed with or without a port.
TEST(Authority, BracketsIpv6AndOmitsDefaultPorts) {
    EXPECT_EQ(authority(Url{true, "h", 443, ""}), "h");
    EXPECT_EQ(authority(Url{false, "h", 443, ""}), "h:443");
    EXPECT_EQ(authority(Url{false, "h", 80, ""}), "h");
    EXPECT_EQ(authority(Url{true, "::1", 8073, ""}), "[::1]:8073");
    EXPECT_EQ(authority(Url{true, "::1", 443, ""}), "[::1]");
}

TEST(AddressText, BracketsIpv6Hosts) {
    EXPECT_EQ(hostText("::1"), "[::1]");
    EXPECT_EQ(hostText("h"), "h");
    EXPECT_EQ(addressText("::1", 35165), "[::1]:35165");
    EXPECT_EQ(addressText("127.0.0.1", 80), "127.0.0.1:80");
}

// The token is parsed and kept in the link but left out of its text.
TEST(LinkText, NeverShowsTheToken) {
    ServerLink link = parseServerLink("https://h:9000/p/#token=secret");
    ASSERT_EQ(link.token, "secret");
    EXPECT_EQ(linkText(link), "https://h:9000/p");
}

// Only space, tab, CR and LF are trimmed. A leading vertical tab stops the trim, and
// all-whitespace input becomes empty.
TEST(Trim, RemovesOnlyTheWhitespaceSet) {
    EXPECT_EQ(trim(" \t\r\nab c\n"), "ab c");
    EXPECT_EQ(trim("\v x"), "\v x");
    EXPECT_EQ(trim(" \t "), "");
}

}  // namespace
}  // namespace quorvan_net
