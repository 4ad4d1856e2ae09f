/*
 * Defines the decode command's help::Page, from which help::manual and help::shortUsage build the
 * command's manual and its usage message.
 */
#include "help/help_page.h"

namespace help {

// Raw strings let the backquoted commands and the blanks stand as printed. Each section text ends
// with a newline, so section() leaves a blank line after it. Without takesLink, OPTIONS is
// followed directly by EXIT STATUS.
const Page kDecodeHelp = {
    "decode",
    "decode a stream item file into IQ samples",
    R"page(quorvan-net decode ITEMS [-o OUT] [--format cf32|cs16|cu8] [--log LOG]
    [--kernel scalar|avx2|avx512 | --scalar])page",
    R"page(    Decodes a stream item file (from `quorvan-net stream --items` or
    `quorvan-net encode`) as the client's stream thread would, and writes the
    delivered frames as interleaved little-endian I, Q samples. Replaying a
    recorded item file gives the samples the stream gave, bit for bit. A
    summary (records, frames delivered, failures, kernel) goes to standard
    error.
)page",
    R"page(    -o OUT
        where the samples go (default: standard output)
    --format cf32|cs16|cu8
        the sample format: cf32 float32 (default), cs16 int16 as x * 32767,
        cu8 unsigned bytes as 127.5 + 127.5 * x
    --log LOG
        one line per record: format, delivered F, failed [REASON] or ignored
        (default: no log)
    --kernel scalar|avx2|avx512
        the decoding kernel, which this processor must have (default: the
        best it has)
    --scalar
        the same as --kernel scalar
    -h, --help
        this page
)page",
    R"page(    0    the whole file was decoded
    1    a file could not be opened or written
    2    usage error, or a truncated or unknown record in ITEMS
)page",
    R"page(    quorvan-net decode capture.items -o capture.cf32
    quorvan-net decode capture.items --format cs16 --log records.txt > iq.cs16
)page",
};

}  // namespace help
