/*
 * Defines the analyse command's help::Page. help::manual joins its texts under their headings, and
 * help::shortUsage prints its synopsis after a usage error.
 */
#include "help/help_page.h"

namespace help {

// The fields follow Page's order: command, summary, synopsis, description, options, exit status,
// examples. takesLink keeps its false default, so this manual has no LINK section. The synopsis's
// second line starts with four blanks, so under shortUsage it stands four past where the first
// line's text begins.
const Page kAnalyseHelp = {
    "analyse",
    "the strongest carriers in float32 IQ",
    R"page(quorvan-net analyse FILE --rate R [--centre HZ] [--top N] [--fft N]
    [--blocks N] [--spacing HZ] [--band HZ])page",
    R"page(    Finds the strongest carriers in interleaved little-endian float32 I/Q
    (FILE, or - for standard input) with an averaged, Blackman-Harris windowed
    FFT of up to N blocks spread over the recording. Prints each peak's offset
    from the centre (and its frequency with --centre) and its level in dBFS.
    Rates and frequencies take k, M and G (2M, 100.2M).
)page",
    R"page(    --rate R
        the recording's sample rate (required)
    --centre HZ
        the recording's centre frequency, to print each carrier's frequency
        (default: offsets only)
    --top N
        peaks to print, 1 to 1000 (default 5)
    --fft N
        FFT size, a power of two from 64 to 1048576 (default 8192)
    --blocks N
        blocks averaged at most, 1 to 100000 (default 64)
    --spacing HZ
        least distance between two peaks (default: the window's main lobe)
    --band HZ
        measure each carrier as the power within HZ around its centre, for
        modulated carriers (default: a single line)
    -h, --help
        this page
)page",
    R"page(    0    carriers printed
    1    FILE could not be read or is shorter than one FFT
    2    usage error
)page",
    R"page(    quorvan-net analyse capture.cf32 --rate 2M --centre 100M
    quorvan-net stream receiver.local --serial 1234ABCD --seconds 2 | \
        quorvan-net analyse - --rate 2M --centre 100M
)page",
};

}  // namespace help
