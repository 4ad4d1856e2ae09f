#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "predictor_stages.h"

namespace quorvan_net {

// Instruction sets the kernels are built for, in order of preference. kAvx2Bmi2 is AVX2
// with the Rice reading fused into the synthesis loop (its bit fields need BMI1 and BMI2).
enum class VectorKernel { kScalar = 0, kAvx2 = 1, kAvx2Bmi2 = 2, kAvx512 = 3 };

// The best the processor and operating system support (tested once per process).
VectorKernel supportedVectorKernel();
// The one in use: the supported one, capped by setVectorKernelLimit.
VectorKernel activeVectorKernel();
const char* vectorKernelName(VectorKernel kernel);
// The name users choose it by (chooseVectorKernel): "avx2" for both AVX2 kernels.
const char* vectorKernelChoiceName(VectorKernel kernel);

// Caps the kernel (kScalar forces the scalar path). For tests, benchmarks and the
// tool's --kernel; takes effect for later calls.
void setVectorKernelLimit(VectorKernel limit);

// The choice users make by name: "scalar", "avx2" (with the fused Rice reading where the
// processor has BMI2) or "avx512".
constexpr const char* kVectorKernelChoices = "scalar|avx2|avx512";
enum class KernelChoice { kChosen, kUnknownName, kNotSupported };
// Caps the kernel at the named one when the processor has it; otherwise changes nothing.
KernelChoice chooseVectorKernel(const char* name);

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

// Synthesis through the real cascade (four stages of 8, 8, 4 and 2 taps, in cascade
// order), bit-identical to the scalar steps: residuals in, 16-bit samples (low 16 bits)
// out. Returns the values done (0 when no kernel applies); the caller continues with the
// scalar steps from there.
size_t runRealCascade(std::vector<RealStage>& stages, const int32_t* residuals, int16_t* samples, size_t values);

}  // namespace quorvan_net
