/*
 * Defines the fetch command's help::Page, printed by --help and, as the synopsis alone, under a
 * usage error.
 */
#include "help/help_page.h"

namespace help {

// The synopsis is a single line, so shortUsage prints it after "usage: " with no continuation.
// takesLink stays false.
const Page kFetchHelp = {
    "fetch",
    "HTTP(S) GET of a URL, printing the response",
    R"page(quorvan-net fetch URL [--pin FINGERPRINT] [--timeout MS])page",
    R"page(    Sends a GET request for URL (http://HOST[:PORT]/PATH or https://...) and
    prints the status line, the header fields and the body on standard output.
    The server's certificate must be trusted by the system or pinned.
)page",
    R"page(    --pin FINGERPRINT
        trust the certificate with this SHA-256 fingerprint, as printed after
        "fingerprint:" when a certificate is not trusted (default: none)
    --timeout MS
        time-out in milliseconds, 1 to 3600000 (default 5000)
    -h, --help
        this page
)page",
    R"page(    0    the server answered, with any HTTP status
    1    network error
    2    usage error, or an invalid URL
    3    untrusted certificate; its fingerprint is printed for --pin
)page",
    R"page(    quorvan-net fetch https://receiver.local:8073/iqd.json
    quorvan-net fetch https://192.168.1.20:8073/ --pin AB:CD:...
)page",
};

}  // namespace help
