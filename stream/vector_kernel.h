#pragma once

#include <cstddef>
#include <cstdint>

#include "predictor_stages.h"

namespace quorvan_net {

// Instruction sets the kernel is built for, in order of preference.
enum class VectorKernel { kScalar = 0, kAvx2 = 1, kAvx512 = 2 };

// The best the processor and operating system support (tested once per process).
VectorKernel supportedVectorKernel();
// The one in use: the supported one, capped by setVectorKernelLimit.
VectorKernel activeVectorKernel();
const char* vectorKernelName(VectorKernel kernel);

// Caps the kernel (kScalar forces the scalar path). For tests, benchmarks and the
// tool's --scalar; takes effect for later calls.
void setVectorKernelLimit(VectorKernel limit);

// True when some kernel is in use.
bool vectorKernelAvailable();
// false: setVectorKernelLimit(kScalar); true: no cap.
void setVectorKernelEnabled(bool enabled);

// The 16-tap complex stage over a block of frames, bit-identical to the scalar
// steps. Each returns how many frames it processed (0 when it does not apply);
// the caller continues with the scalar steps from there.
// Synthesis: residual pairs in, 16-bit sample pairs (low 16 bits) out.
size_t runBlock16(ComplexStage& stage, const int32_t* residuals, int16_t* samples, size_t frames);
// Analysis: 16-bit sample pairs in, residual pairs (as 32-bit values) out.
size_t runBlock16(ComplexStage& stage, const int16_t* samples, int32_t* residuals, size_t frames);

// Synthesis straight from a Rice bitstream (the bytes after the parameter byte).
// Returns the frames done and, in bitsConsumed, where the codes of the next frame
// start; 0 when no fused kernel applies. Codes it cannot take plainly are left to
// the caller's general reader.
size_t runRiceBlock16(ComplexStage& stage, const uint8_t* bits, size_t length, int k, int16_t* samples, size_t frames,
                      size_t& bitsConsumed);

}  // namespace quorvan_net
