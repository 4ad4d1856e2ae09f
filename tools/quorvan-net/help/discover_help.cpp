/*
 * Defines the discover command's help::Page, the text its --help and usage errors print.
 */
#include "help/help_page.h"

namespace help {

// The quotes around the service types sit inside a raw string, so they need no escaping. takesLink
// stays false.
const Page kDiscoverHelp = {
    "discover",
    "find servers on this network by multicast DNS",
    R"page(quorvan-net discover [--timeout MS] [--json] [--all])page",
    R"page(    Looks for Quorvan servers on the local network by multicast DNS, asking for
    "_https._tcp" and then "_http._tcp" services on every usable interface,
    and prints each server found as a link to paste and its name.
)page",
    R"page(    --timeout MS
        how long to listen for each service type, in milliseconds, 1 to
        600000 (default 2500)
    --json
        one JSON object: {"servers":[{"link","name","service","host","port",
        "txt","quorvan"}]}
    --all
        every instance of those service types with its TXT strings, not only
        Quorvan servers (for diagnosis)
    -h, --help
        this page
)page",
    R"page(    0    found at least one
    1    nothing found, or no socket could be opened to look
    2    usage error
)page",
    R"page(    quorvan-net discover
    quorvan-net discover --timeout 5000 --json
)page",
};

}  // namespace help
