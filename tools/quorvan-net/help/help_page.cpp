/*
 * Turns a help::Page into text: the full manual printed for --help, the short usage shown under a
 * usage error, and both paired as args::Usage. Each command's Page is listed in pages(), which
 * find() searches by command name. The manual is a run of sections, each a heading, its text and a
 * blank line. LINK is added between OPTIONS and EXIT STATUS for pages whose takesLink is set.
 */
#include "help/help_page.h"

namespace help {

namespace {

// Each line of `text` after `first` (the first line) or `rest` (the others).
std::string prefixLines(const std::string& text, const std::string& first, const std::string& rest) {
    // Each line comes out with its prefix and a newline, the last line too when it has no newline.
    // For example, "a\nb" with first "usage: " and rest "  " gives "usage: a\n  b\n". A final
    // newline adds no empty line, and empty text gives empty output.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += (start == 0 ? first : rest) + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// Shared by every page with takesLink set, so a change here shows in each of their manuals.
const char* const kLinkForms = R"page(    HOST[:PORT]
        HTTPS; without a port 8073 for a name without dots, a .local name or
        an IP address, 443 for other names
    http://HOST[:PORT], https://HOST[:PORT]
        plain HTTP or HTTPS (ports 80 and 443 when left out)
    A token travels in the link as #token=TOKEN or ?token=TOKEN (quote the
    link in a shell). It is used, never shown, and wiped from the command's
    arguments. IPv6 addresses go in brackets ([fd00::5]:8073); a path after
    the port is kept. Links copied from the server's start or admin page work.
    To keep the token off the command line: --token-file PATH, or the
    environment variable QUORVAN_TOKEN. A link with its own token and
    --token-file together are a usage error; --token-file wins over
    QUORVAN_TOKEN, which serves only a link without a token.
)page";

// Gives the heading, a newline, the text and one more newline. Every text passed in ends in a
// newline, so the extra one leaves a blank line before the next heading.
std::string section(const char* heading, const std::string& text) { return heading + ("\n" + text) + "\n"; }

}  // namespace

const std::vector<const Page*>& pages() {
    // Built on the first call and kept. The pointers lead to the Page constants defined one per
    // command file.
    static const std::vector<const Page*> all = {&kDecodeHelp, &kEncodeHelp, &kGenerateHelp,
                                                 &kAnalyseHelp, &kFetchHelp,  &kWsHelp,
                                                 &kProbeHelp,  &kStreamHelp, &kDiscoverHelp};
    return all;
}

// A linear search for the exact name; the first match wins.
const Page* find(const std::string& command) {
    for (const Page* page : pages())
        if (command == page->command) return page;
    return nullptr;
}

std::string manual(const Page& page) {
    // Every synopsis line gets four blanks here, so continuation lines, which carry four of their
    // own, stand eight deep.
    std::string text = section("NAME", std::string("    quorvan-net ") + page.command + " - " + page.summary + "\n") +
                       section("SYNOPSIS", prefixLines(page.synopsis, "    ", "    ")) +
                       section("DESCRIPTION", page.description) + section("OPTIONS", page.options);
    // LINK goes after OPTIONS only for pages that accept a server link.
    if (page.takesLink) text += section("LINK", kLinkForms);
    return text + section("EXIT STATUS", page.exitStatus) + section("EXAMPLES", page.examples);
}

std::string shortUsage(const Page& page) {
    // Continuation lines get seven blanks, the width of "usage: ". With their own four, they stand
    // four past the start of the first line's text.
    return prefixLines(page.synopsis, "usage: ", "       ") + "see 'quorvan-net " + page.command + " --help'\n";
}

args::Usage usage(const Page& page) { return {manual(page), shortUsage(page)}; }

}  // namespace help
