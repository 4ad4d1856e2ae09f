#include "help/help_page.h"

namespace help {

const Page kWsHelp = {
    "ws",
    "open a WebSocket, send and print messages",
    R"page(quorvan-net ws URL [--pin FINGERPRINT] [--send TEXT]... [--count N]
    [--timeout MS])page",
    R"page(    Opens a WebSocket to URL (http://, https://, ws:// or wss://), sends each
    TEXT as a text message, then prints each message received on its own line
    (binary ones as "binary N bytes") until N messages came or the time-out
    ran out. A close by the server is printed as "closed CODE REASON".
)page",
    R"page(    --pin FINGERPRINT
        trust the certificate with this SHA-256 fingerprint, as printed after
        "fingerprint:" when a certificate is not trusted (default: none)
    --send TEXT
        a text message to send; may be given again (default: none)
    --count N
        stop after N messages (default: when the time-out runs out)
    --timeout MS
        time-out in milliseconds for connecting and for the whole exchange,
        1 to 3600000 (default 5000)
    -h, --help
        this page
)page",
    R"page(    0    done
    1    network error
    2    usage error, or an invalid URL
    3    untrusted certificate; its fingerprint is printed for --pin
    4    closed by the server
)page",
    R"page(    quorvan-net ws wss://receiver.local:8073/iq --count 1
    quorvan-net ws ws://192.168.1.20:8073/iq --send TEXT --timeout 2000
)page",
};

}  // namespace help
