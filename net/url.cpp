/*
 * Parses typed addresses and server links into Url and ServerLink and formats them back.
 * parseChecked does the core work: it strips a scheme, separates the authority from the path,
 * drops user info, splits host and port with splitAuthority, validates them, and sets secure and a
 * port chosen by the scheme or by the host's shape. parseUrl and parseServerLink run it leniently
 * and return an empty value on any problem; urlProblem and serverLinkProblem run strict and then
 * lenient and return the reason. parseLinkChecked first removes the fragment, query, trailing
 * slashes and a known page suffix, and takes a token from the fragment or query.
 */
#include "net/url.h"

#include <cctype>
#include <cstddef>

#include "net/ip_literal.h"

namespace quorvan_net {

namespace {

// Vertical tab and form feed are not in this set, so trim keeps them.
const char kWhitespace[] = " \t\r\n";

std::string lowerCase(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void removeTrailingSlashes(std::string& text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
}

int defaultPort(bool secure) { return secure ? 443 : 80; }

// Port for a typed address without a scheme: servers on the local network
// listen on their own port, public names sit behind a web server on 443.
int typedAddressPort(const std::string& host) {
    if (host.find('.') == std::string::npos) return kDefaultServerPort;
    if (host.size() > 6 && endsWith(lowerCase(host), ".local")) return kDefaultServerPort;
    bool ipv4Literal = true;
    for (char c : host) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') ipv4Literal = false;
    }
    return ipv4Literal ? kDefaultServerPort : 443;
}

// Decimal port text; -1 for anything that is not 1..65535 written in digits.
int parsePortText(const std::string& text) {
    if (text.empty()) return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value small: "70000" fails at its fifth digit, and so
        // does any longer string.
        if (value > 65535) return -1;  // however many digits follow
    }
    // "0" and "000" parse to 0 and are refused here.
    return value >= 1 ? static_cast<int>(value) : -1;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A valid escape needs two hex digits after '%': "a%2Fb" becomes "a/b", while "%4" and
        // "%zz" stay as typed.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexDigitValue(text[i + 1]);
            int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

bool isVisibleAscii(const std::string& text) {
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Space, control bytes, DEL and every non-ASCII byte fail; an empty string passes.
        if (byte < 0x21 || byte > 0x7e) return false;
    }
    return true;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

namespace {

bool isSchemeText(const std::string& scheme) {
    // At most 16 letters, digits, '+', '-' or '.'; it only decides whether an unknown scheme is
    // repeated in the message.
    if (scheme.empty() || scheme.size() > 16) return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Letters, digits and what a host name, an IPv4 or an IPv6 literal (with a %zone) may hold.
bool isHostText(const std::string& host) {
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("-._~%:").find(c) == std::string::npos)
            return false;
    return true;
}

// How closely a text is read. The lenient reading is the one every address goes through
// (an empty port is the default one, text after "]" is ignored); a link typed on a command
// line is read strictly, so that a slip is named before anything is looked up.
enum class Reading { kLenient, kStrict };

// Host and port text of an authority ("h", "h:p", "[v6]:p", a bare IPv6 literal).
std::string splitAuthority(const std::string& authorityText, Reading reading, std::string& host,
                           std::string& portText, bool& hasPort) {
    hasPort = false;
    // Example: "[::1]:8080" gives host "::1" and port text "8080"; "[::1]:" gives a port flag with
    // empty port text; "[::1]x" is an error only when read strictly.
    if (!authorityText.empty() && authorityText[0] == '[') {
        const std::size_t close = authorityText.find(']');
        if (close == std::string::npos) return "missing ']' after the IPv6 address";
        host = authorityText.substr(1, close - 1);
        if (close + 1 == authorityText.size()) return "";
        if (authorityText[close + 1] != ':') return reading == Reading::kStrict ? "unexpected text after ']'" : "";
        hasPort = true;
        portText = authorityText.substr(close + 2);
        return "";
    }
    const std::size_t colon = authorityText.find(':');
    // When ipLiteralBytes recognizes the whole text as a literal, as with a bare IPv6 address, its
    // colons are not read as a port separator.
    if (colon == std::string::npos || !ipLiteralBytes(authorityText).empty()) {
        host = authorityText;
        return "";
    }
    // "h:1:2" is refused, so a second colon is never folded into the port.
    if (authorityText.find(':', colon + 1) != std::string::npos) return "unexpected ':' after the port";
    host = authorityText.substr(0, colon);
    hasPort = true;
    portText = authorityText.substr(colon + 1);
    return "";
}

std::string portProblem(const std::string& portText) {
    // Checked in order: "" is an empty port, "8o" is not a number, and "0" or "70000" is out of
    // range.
    if (portText.empty()) return "empty port";
    if (portText.find_first_not_of("0123456789") != std::string::npos) return "port is not a number";
    return parsePortText(portText) < 0 ? "port out of range" : "";
}

// Parses `text` into `url`; the reason it is no address, or "".
std::string parseChecked(const std::string& text, Reading reading, Url& url) {
    std::string s = trim(text);
    if (s.empty()) return "empty link";
    bool explicitScheme = false;
    const std::size_t schemeEnd = s.find("://");
    // The scheme is matched without regard to case and only when "://" follows it.
    if (schemeEnd != std::string::npos) {
        const std::string scheme = lowerCase(s.substr(0, schemeEnd));
        if (scheme == "https") {
            url.secure = true;
        } else if (scheme != "http") {
            return isSchemeText(scheme) ? "unknown scheme " + scheme : "unknown scheme";
        }
        explicitScheme = true;
        s = s.substr(schemeEnd + 3);
    }

    // A strict reading ends the authority at '?', '#' or '/', a lenient one only at '/'.
    const std::size_t authorityEnd = s.find_first_of(reading == Reading::kStrict ? "/?#" : "/");
    std::string authorityText = s.substr(0, authorityEnd);
    // The path exists only when the authority ended at '/'; after query, fragment and trailing
    // slashes are cut, "h/a/?x" gives "/a" and "h/" gives "".
    std::string path = authorityEnd == std::string::npos || s[authorityEnd] != '/' ? "" : s.substr(authorityEnd);
    const std::size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.erase(cut);
    removeTrailingSlashes(path);

    const std::size_t at = authorityText.rfind('@');
    // Everything up to the last '@' is dropped as user info, so an '@' inside the user info cannot
    // split the host.
    if (at != std::string::npos) authorityText = authorityText.substr(at + 1);

    std::string host;
    std::string portText;
    bool hasPort = false;
    if (std::string problem = splitAuthority(authorityText, reading, host, portText, hasPort); !problem.empty())
        return problem;
    if (host.empty()) return "no host";
    // Leniently, "host:" counts as having no port, so the default port is chosen.
    if (reading == Reading::kLenient && portText.empty()) hasPort = false;
    if (!isVisibleAscii(host) || (reading == Reading::kStrict && !isHostText(host)))
        return "invalid character in the host";
    if (!isVisibleAscii(path)) return "invalid character in the path";
    if (hasPort) {
        if (std::string problem = portProblem(portText); !problem.empty()) return problem;
    }

    if (!explicitScheme) url.secure = true;  // a typed address is always tried over TLS
    url.host = host;
    // An explicit port wins; with a scheme but no port the port is 443 or 80; with neither, the
    // host's shape decides.
    url.port = !hasPort ? (explicitScheme ? defaultPort(url.secure) : typedAddressPort(host)) : parsePortText(portText);
    url.path = path;
    return "";
}

}  // namespace

Url parseUrl(const std::string& text) {
    Url url;
    // On any problem the partly filled url is thrown away for a default one.
    return parseChecked(text, Reading::kLenient, url).empty() ? url : Url{};
}

std::string urlProblem(const std::string& text) {
    Url url;
    // Strictness only adds refusals: what the parser refuses is refused here too.
    const std::string problem = parseChecked(text, Reading::kStrict, url);
    return problem.empty() ? parseChecked(text, Reading::kLenient, url) : problem;
}

std::string tokenParam(const std::string& params) {
    std::size_t start = 0;
    // The loop runs while start is at most the size, so empty text and a trailing '&' still yield
    // one last empty part; the first "token=" part wins, so "a=1&token=x%2Fy" gives "x/y".
    while (start <= params.size()) {
        std::size_t end = params.find('&', start);
        if (end == std::string::npos) end = params.size();
        std::string part = params.substr(start, end - start);
        if (part.compare(0, 6, "token=") == 0) return percentDecode(part.substr(6));
        start = end + 1;
    }
    return "";
}

namespace {

// Slashes at the end, but not those of "scheme://".
void removeTrailingPathSlashes(std::string& text) {
    const std::size_t schemeEnd = text.find("://");
    const std::size_t keep = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    while (text.size() > keep && text.back() == '/') text.pop_back();
}

// Links copied from the admin page, the start page or the description document point at
// the same server.
void removePageSuffix(std::string& s) {
    for (const char* suffix : {"/admin", "/index.html", "/iqd.json"}) {
        std::string suffixText = suffix;
        if (!endsWith(s, suffixText)) continue;
        if (s.size() > suffixText.size()) {
            char before = s[s.size() - suffixText.size() - 1];
            if (before != '/' && before != ':') s.erase(s.size() - suffixText.size());
        }
        break;
    }
}

std::string parseLinkChecked(const std::string& text, Reading reading, ServerLink& link) {
    std::string s = trim(text);
    std::string fragment;
    std::string query;
    // The fragment is cut first, so a '?' inside it stays in the fragment; both are cut before the
    // slash and suffix removal so that those steps see the real end of the path.
    std::size_t hash = s.find('#');
    if (hash != std::string::npos) {
        fragment = s.substr(hash + 1);
        s.erase(hash);
    }
    std::size_t question = s.find('?');
    if (question != std::string::npos) {
        query = s.substr(question + 1);
        s.erase(question);
    }
    removeTrailingPathSlashes(s);
    removePageSuffix(s);

    Url url;
    if (std::string problem = parseChecked(s, reading, url); !problem.empty()) return problem;
    std::string token = tokenParam(fragment);
    // A token in the fragment takes precedence over one in the query.
    if (token.empty()) token = tokenParam(query);
    link = ServerLink{url.secure, url.host, url.port, url.path, token};
    return "";
}

}  // namespace

ServerLink parseServerLink(const std::string& text) {
    ServerLink link;
    return parseLinkChecked(text, Reading::kLenient, link).empty() ? link : ServerLink{};
}

std::string serverLinkProblem(const std::string& text) {
    ServerLink link;
    const std::string problem = parseLinkChecked(text, Reading::kStrict, link);
    // As with urlProblem, a strict refusal is reported first, and a lenient refusal is reported
    // when strict passes.
    return problem.empty() ? parseLinkChecked(text, Reading::kLenient, link) : problem;
}

std::string hostText(const std::string& host) {
    // Any colon marks an IPv6 literal, which is bracketed: "::1" becomes "[::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string addressText(const std::string& host, int port) { return hostText(host) + ":" + std::to_string(port); }

std::string authority(const Url& url) {
    std::string text = hostText(url.host);
    // Example: secure "h" on 443 gives "h", while plain "h" on 443 gives "h:443".
    if (url.port != defaultPort(url.secure)) text += ":" + std::to_string(url.port);
    return text;
}

std::string linkText(const Url& url) {
    return std::string(url.secure ? "https://" : "http://") + authority(url) + url.path;
}

std::string linkText(const ServerLink& link) { return linkText(link.toUrl()); }

}  // namespace quorvan_net
