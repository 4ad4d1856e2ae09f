#pragma once

#include <cstddef>
#include <cstdint>

#include "predictor_stages.h"

namespace quorvan_net {

// True when the processor and operating system support the AVX2 kernel
// (tested once per process) and it has not been switched off.
bool vectorKernelAvailable();

// Forces the scalar path (false) or allows the kernel again (true). For tests,
// benchmarks and the tool's --scalar; takes effect for later calls.
void setVectorKernelEnabled(bool enabled);

// The 16-tap complex stage over a block of frames, bit-identical to the scalar
// steps. Each returns how many frames it processed (0 when it does not apply);
// the caller continues with the scalar steps from there.
// Synthesis: residual pairs in, 16-bit sample pairs (low 16 bits) out.
size_t runBlock16(ComplexStage& stage, const int32_t* residuals, int16_t* samples, size_t frames);
// Analysis: 16-bit sample pairs in, residual pairs (as 32-bit values) out.
size_t runBlock16(ComplexStage& stage, const int16_t* samples, int32_t* residuals, size_t frames);

namespace detail {
bool cpuSupportsAvx2();
size_t runBlock16SynthesisAvx2(ComplexStage& stage, const int32_t* residuals, int16_t* samples, size_t frames);
size_t runBlock16AnalysisAvx2(ComplexStage& stage, const int16_t* samples, int32_t* residuals, size_t frames);
}  // namespace detail

}  // namespace quorvan_net
