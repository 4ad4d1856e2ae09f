#include "help/help_page.h"

namespace help {

const Page kStreamHelp = {
    "stream",
    "stream IQ from a server's receiver",
    R"page(quorvan-net stream LINK --serial S [--tuner 1|2] [--rate R] [--narrow R]
    [--freq HZ] [--margin 0|10|13|16|20|26] [--lna N] [--grdb N]
    [--agc on|off] [--pin FINGERPRINT] [--token-file PATH]
    [--format cf32|cs16|cu8]
    [--seconds S | --frames N] [-o FILE|-] [--items FILE] [--sigmf]
    [--fill-gaps] [--status-json] [--control-stdin] [--reconnect]
    [--stall-timeout S])page",
    R"page(    Probes the server, then streams from its receiver S and writes the samples
    as interleaved little-endian I, Q (standard output by default; never to a
    terminal). A status line goes to standard error about once a second. It
    runs until --seconds or --frames is reached, `stop` on standard input with
    --control-stdin, Ctrl-C or SIGTERM, or a failure. A full server is waited
    for. Rates and frequencies take k, M and G (2M, 100.2M).
)page",
    R"page(    --serial S
        the receiver, as `quorvan-net probe LINK` lists it (required)
    --tuner 1|2
        the tuner of a dual-tuner receiver (default 1)
    --rate R
        the receiver's full-band rate (default 2 MS/s)
    --narrow R
        a narrow channel of R S/s cut out by the server (default: the full
        band)
    --freq HZ
        the centre frequency (default 100 MHz)
    --margin 0|10|13|16|20|26
        quality margin: how far in dB the coding error stays under the noise
        floor; 0 is lossless, 10 sends the least data (default 10, lossy)
    --lna N
        LNA state, or the gain step for other receivers, 0 to 99 (default 0)
    --grdb N
        gain reduction in dB, 0 to 99 (default 40)
    --agc on|off
        automatic gain control (default on)
    --pin FINGERPRINT
        trust the certificate with this SHA-256 fingerprint, as printed after
        "fingerprint:" when a certificate is not trusted (default: none)
    --token-file PATH
        read the access token from PATH (its first line; a file of this user
        that nobody else may read or write, see LINK) (default: none)
    --format cf32|cs16|cu8
        the sample format: cf32 float32 (default), cs16 int16 as x * 32767,
        cu8 unsigned bytes as 127.5 + 127.5 * x
    --seconds S
        stop after exactly S x rate frames, S seconds of samples (not with
        --frames; default: no limit)
    --frames N
        stop after exactly N frames (default: no limit)
    -o FILE|-
        where the samples go; - is standard output (default -)
    --items FILE
        also record every stream item, for `quorvan-net decode`
    --sigmf
        write FILE.sigmf-data and FILE.sigmf-meta (needs -o FILE); each gap in
        the server's timeline is an annotation
    --fill-gaps
        write zeros for frames the server never sent, counted at the rate asked
        for: at most 60 s a gap and 600 s in all (or the --seconds when given),
        so that a sample's index in the recording stays true to time
    --status-json
        status reports on standard error as one JSON object a line
    --control-stdin
        read commands from standard input while streaming: tune HZ,
        gains LNA GRDB on|off, margin M, take (control of the receiver), stop
    --reconnect
        try a lost connection again (after 1, 2, 4 ... 30 s) instead of
        ending the stream
    --stall-timeout S
        seconds without stream data after which the connection counts as lost
        (default 15; longer by itself for channels whose packets come slowly)
    -h, --help
        this page
)page",
    R"page(    0    stopped as asked: the time or frames reached, stop, or a signal
    1    failure: network error, lost connection, stalled stream, or an
         output that cannot be written
    2    usage error, also a receiver or a request the server does not have,
         or a token file that cannot be read or that others may read
    3    untrusted certificate; its fingerprint is printed for --pin
    4    refused by the server: blocked, or still full when the time ran out
    5    ended without a single sample: listening only and the receiver not
         running
    130  interrupted by Ctrl-C or SIGTERM while asking the server, before
         streaming began
)page",
    R"page(    quorvan-net stream receiver.local --serial 1234ABCD --seconds 10 -o a.cf32
    quorvan-net stream receiver.local --serial 1234ABCD --freq 433.92M \
        --narrow 250k --margin 0 --sigmf -o ism
    quorvan-net stream 'https://192.168.1.20:8073/#token=TOKEN' \
        --serial 1234ABCD --format cu8 --control-stdin > iq.cu8
    QUORVAN_TOKEN=TOKEN quorvan-net stream 192.168.1.20 --serial 1234ABCD \
        --seconds 10 -o a.cf32
)page",
    true,
};

}  // namespace help
