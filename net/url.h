#pragma once

#include <string>

namespace quorvan_net {

constexpr int kDefaultServerPort = 8073;

// A parsed server address; the empty value (port 0) means "not a valid address".
struct Url {
    bool secure = false;
    std::string host;  // IPv6 literals without brackets
    int port = 0;
    std::string path;  // "" or "/..." without a trailing "/"

    bool valid() const { return !host.empty() && port >= 1 && port <= 65535; }
};

// What a user typed or pasted: an address plus the access token it carried.
struct ServerLink {
    bool secure = false;
    std::string host;
    int port = 0;
    std::string path;
    std::string token;  // percent-decoded; empty unless the address is valid

    bool valid() const { return toUrl().valid(); }
    Url toUrl() const { return Url{secure, host, port, path}; }
};

std::string trim(const std::string& text);
// ASCII letters compared without regard to case (host names, header tokens).
bool equalIgnoringCase(const std::string& a, const std::string& b);
// Both give the empty value for text that is no address.
Url parseUrl(const std::string& text);
ServerLink parseServerLink(const std::string& text);
// Why `text` is no address ("no host", "empty port", "port out of range", "unknown scheme
// ftp", "invalid character in the path", ...), "" when it is one. Stricter than the parsers: it also names an empty port, text
// after "]" and characters no host has, which they let pass. Never holds the token.
std::string urlProblem(const std::string& text);
std::string serverLinkProblem(const std::string& text);
// Only visible ASCII (0x21..0x7E): nothing in the text can end a request line or a header,
// steer a terminal or pass for another character. Hosts and paths hold nothing else.
bool isVisibleAscii(const std::string& text);
// The decoded value of the first "token=" parameter of a query or fragment text.
std::string tokenParam(const std::string& params);
// A host as shown to users: an IPv6 literal in brackets ("[::1]").
std::string hostText(const std::string& host);
// "host:port", "[::1]:35165".
std::string addressText(const std::string& host, int port);
// host[:port] as used in the Host header; the scheme's default port is left out.
std::string authority(const Url& url);
// The display form and settings key of an address; never holds the token.
std::string linkText(const Url& url);
std::string linkText(const ServerLink& link);

}  // namespace quorvan_net
