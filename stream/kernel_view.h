#pragma once

// Interface of the instruction-set kernels. Their translation units are built with
// their own instruction-set flags, so they include nothing with inline or template
// code that other units also instantiate (the linker could keep their copy for all):
// they see the stage through this plain view only.

#include <cstddef>
#include <cstdint>

namespace quorvan_net {
namespace detail {

struct Block16View {
    int64_t* wRe;
    int64_t* wIm;
    int64_t* historyI;
    int64_t* historyQ;
    int64_t* signsI;
    int64_t* signsQ;
    int pos;      // in: index after the window; out: 16 (the window moves to 0-15)
    int32_t step;
    bool clamp;   // false only when the clamp cannot bind during this block
};

constexpr int32_t kKernelCoefficientLimit = 16777216;

size_t synthesiseBlock16Avx2(Block16View& stage, const int32_t* residuals, int16_t* samples, size_t frames);
size_t analyseBlock16Avx2(Block16View& stage, const int16_t* samples, int32_t* residuals, size_t frames);
size_t synthesiseBlock16Avx512(Block16View& stage, const int32_t* residuals, int16_t* samples, size_t frames);
size_t analyseBlock16Avx512(Block16View& stage, const int16_t* samples, int32_t* residuals, size_t frames);

// Rice decoding fused with synthesis, so that the two dependency chains overlap. Stops at
// the first frame whose codes are not plainly available (a long run of one-bits, the end
// of the body) or whose sample leaves 32 bits; `bitsConsumed` tells where the codes of the
// first unprocessed frame begin.
size_t riceSynthesiseBlock16Avx512(Block16View& stage, const uint8_t* bits, size_t length, int k, int16_t* samples,
                                   size_t frames, size_t& bitsConsumed);
size_t riceSynthesiseBlock16Avx2Bmi2(Block16View& stage, const uint8_t* bits, size_t length, int k, int16_t* samples,
                                     size_t frames, size_t& bitsConsumed);

// The real cascade of four stages of 8, 8, 4 and 2 taps, in cascade order (stage 0 meets
// the signal). Same contract as Block16View: windows in 32 bits on entry, each moved to
// positions 0 to order-1 with pos = order on return.
struct RealCascadeView {
    static constexpr int kStages = 4;
    int64_t* w[kStages];
    int64_t* history[kStages];
    int64_t* signs[kStages];
    int pos[kStages];
    int32_t step[kStages];
    bool clamp;  // false only when no stage's clamp can bind during this block
};

constexpr int kRealCascadeOrders[RealCascadeView::kStages] = {8, 8, 4, 2};

// Stops before the first value at which some stage's input leaves 32 bits.
size_t synthesiseRealCascadeAvx2(RealCascadeView& cascade, const int32_t* residuals, int16_t* samples, size_t values);

bool cpuSupportsAvx2();
bool cpuSupportsBmi2();  // with BMI1, for the fused Rice reading
bool cpuSupportsAvx512();

}  // namespace detail
}  // namespace quorvan_net
