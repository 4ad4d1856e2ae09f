/*
 * Defines the generate command's help::Page, the manual and usage text for that command.
 */
#include "help/help_page.h"

namespace help {

// The defaults described here are text only. The frame count and the option ranges come from the
// option parser and the signal recipe, so a change to either needs the matching change here.
const Page kGenerateHelp = {
    "generate",
    "write a test signal as raw int16 IQ",
    R"page(quorvan-net generate -o RAW [--frames N] [--tone FREQ:AMP]...
    [--noise AMP] [--seed S] [--real])page",
    R"page(    Writes a test signal as raw little-endian int16 values: I and Q
    interleaved, or one sequence with --real. Tones and noise are given at a
    full scale of 1.0. Without --tone: three tones at 0.0123, -0.1711 and
    0.3137 cycles per sample with noise 0.001.
)page",
    R"page(    -o RAW
        the file to write (required)
    --frames N
        frames to write (default 1048576)
    --tone FREQ:AMP
        a tone at FREQ cycles per sample (-0.5 to 0.5) with amplitude AMP
        (0 to 10); may be given again for more tones
    --noise AMP
        the noise's standard deviation, 0 to 10 (default 0.001)
    --seed S
        the noise's seed (default 1)
    --real
        real values instead of IQ
    -h, --help
        this page
)page",
    R"page(    0    written
    1    RAW could not be written
    2    usage error
)page",
    R"page(    quorvan-net generate -o tones.raw
    quorvan-net generate -o one.raw --frames 65536 --tone 0.1:0.5 --noise 0
)page",
};

}  // namespace help
