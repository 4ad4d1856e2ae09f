#pragma once

// The stream formats besides the native CF32.

#include <cstddef>
#include <cstdint>

namespace quorvan_soapy {

// CS16's full scale: CF32's 1.0 becomes 32767.
inline constexpr float kCs16FullScale = 32767.0f;

// `frames` I/Q pairs of CF32 as CS16, rounded and clipped to full scale.
void toCs16(const float* in, int16_t* out, size_t frames);

}  // namespace quorvan_soapy
