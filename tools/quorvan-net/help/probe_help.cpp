#include "help/help_page.h"

namespace help {

const Page kProbeHelp = {
    "probe",
    "ask a server for its receivers and features",
    R"page(quorvan-net probe LINK [--pin FINGERPRINT] [--token-file PATH]
    [--timeout MS] [--json])page",
    R"page(    Asks a Quorvan server what it offers: whether it cuts narrow channels, its
    best quality margin, and each receiver with its serial, kind, name, rates,
    largest rate and whether it is free, in use or shared. The serial is what
    `quorvan-net stream --serial` takes.
)page",
    R"page(    --pin FINGERPRINT
        trust the certificate with this SHA-256 fingerprint, as printed after
        "fingerprint:" when a certificate is not trusted (default: none)
    --token-file PATH
        read the access token from PATH (its first line; a file of this user
        that nobody else may read or write, see LINK) (default: none)
    --timeout MS
        time-out in milliseconds, 1 to 3600000 (default 8000)
    --json
        one JSON object instead of text
    -h, --help
        this page
)page",
    R"page(    0    the server answered
    1    network error, or not a Quorvan server
    2    usage error, also a token file that cannot be read or that others
         may read
    3    untrusted certificate; its fingerprint is printed for --pin
    4    refused by the server: blocked, or full
    130  interrupted by Ctrl-C or SIGTERM
)page",
    R"page(    quorvan-net probe receiver.local
    quorvan-net probe 'https://192.168.1.20:8073/#token=TOKEN' --json
    quorvan-net probe https://192.168.1.20:8073 --token-file ~/.quorvan-token
)page",
    true,
};

}  // namespace help
