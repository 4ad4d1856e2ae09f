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

constexpr int32_t kBlock16CoefficientLimit = 16777216;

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

bool cpuSupportsAvx2();
bool cpuSupportsAvx512();

}  // namespace detail
}  // namespace quorvan_net
