/*
 * Converts interleaved CF32 I/Q to CS16 by scaling to full scale, clipping, then rounding.
 */
#include "soapy/stream_formats.h"

#include <algorithm>
#include <cmath>

namespace quorvan_soapy {

void toCs16(const float* in, int16_t* out, size_t frames) {
    for (size_t i = 0; i < frames * 2; ++i) {
        // Clipping first keeps 1.5 at 32767 rather than overflowing int16.
        const float scaled = std::clamp(in[i] * kCs16FullScale, -kCs16FullScale, kCs16FullScale);
        out[i] = static_cast<int16_t>(std::lrint(scaled));
    }
}

}  // namespace quorvan_soapy
