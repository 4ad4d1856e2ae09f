/*
 * Defines the encode command's help::Page, which help::manual and help::shortUsage turn into its
 * manual and usage message.
 */
#include "help/help_page.h"

namespace help {

// The synopsis runs over three lines. Its two continuation lines each start with four blanks:
// under SYNOPSIS they get four more, and under a usage error seven more. The page has no LINK
// section because takesLink keeps its default.
const Page kEncodeHelp = {
    "encode",
    "encode raw int16 samples into a stream item file",
    R"page(quorvan-net encode RAW -o ITEMS [--profile P] [--frames N] [--rate R]
    [--shift S] [--resync-every N] [--escape] [--channel E L]
    [--decimation D] [--int32])page",
    R"page(    Encodes raw little-endian samples into a stream item file: a format record,
    then packets as a server sends them. RAW holds int16 values, I and Q
    interleaved for profiles 0 and 2, one sequence for profile 1. The result
    is for `quorvan-net decode` and the tests. A summary (values, packets,
    bytes, bits per value) goes to standard error.
)page",
    R"page(    -o ITEMS
        the item file to write (required)
    --profile P
        0 lossless IQ (default), 1 real values, 2 scaled IQ
    --frames N
        frames per packet, 1 to 65536 (default 16384)
    --rate R
        sample rate in samples per second; takes k, M and G (default 2M)
    --shift S
        profile 2: drop S low bits, 0 to 15 (default 4)
    --resync-every N
        a resynchronisation point every N packets (default: the first only)
    --escape
        raw bodies instead of Rice codes
    --channel E L
        narrow-channel packets with E extra bits and final shift L (0 to 15)
    --decimation D
        the channel format's decimation (default 1)
    --int32
        RAW holds int32 channel values (with --channel)
    -h, --help
        this page
)page",
    R"page(    0    written
    1    RAW could not be read or holds no whole frame, or ITEMS could not be
         written
    2    usage error
)page",
    R"page(    quorvan-net generate -o tones.raw
    quorvan-net encode tones.raw -o tones.items --profile 2 --shift 6
)page",
};

}  // namespace help
