#include "vector_kernel.h"

#include <atomic>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quorvan_net {

namespace {

std::atomic<bool> gKernelEnabled{true};

bool kernelApplies(const ComplexStage& stage, size_t frames) {
    if (frames == 0 || stage.order() != 16) return false;
    // The kernel keeps the step in 32-bit lanes next to coefficients of up to 2^24.
    if (stage.step() < -(int64_t{1} << 20) || stage.step() > (int64_t{1} << 20)) return false;
    if (!vectorKernelAvailable()) return false;
    for (int i = stage.pos - 16; i < stage.pos; ++i) {
        const int64_t vi = stage.historyI[i];
        const int64_t vq = stage.historyQ[i];
        if (vi < INT32_MIN || vi > INT32_MAX || vq < INT32_MIN || vq > INT32_MAX) return false;
    }
    return true;
}

}  // namespace

namespace detail {

#if defined(QUORVAN_HAVE_AVX2_KERNEL)
bool cpuSupportsAvx2() {
#if defined(_MSC_VER)
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7) return false;
    __cpuid(regs, 1);
    const bool osxsave = (regs[2] & (1 << 27)) != 0;
    const bool avx = (regs[2] & (1 << 28)) != 0;
    if (!osxsave || !avx) return false;
    if ((_xgetbv(0) & 6) != 6) return false;
    __cpuidex(regs, 7, 0);
    return (regs[1] & (1 << 5)) != 0;
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & (1u << 27)) == 0) return false;  // OSXSAVE: XGETBV usable
#if defined(_WIN32)
    if ((ecx & (1u << 28)) == 0) return false;  // AVX
#endif
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u) return false;     // the OS saves XMM and YMM state
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;              // AVX2
#endif
}
#else
bool cpuSupportsAvx2() { return false; }
size_t runBlock16SynthesisAvx2(ComplexStage&, const int32_t*, int16_t*, size_t) { return 0; }
size_t runBlock16AnalysisAvx2(ComplexStage&, const int16_t*, int32_t*, size_t) { return 0; }
#endif

}  // namespace detail

bool vectorKernelAvailable() {
    static const bool supported = detail::cpuSupportsAvx2();
    return supported && gKernelEnabled.load(std::memory_order_relaxed);
}

void setVectorKernelEnabled(bool enabled) { gKernelEnabled.store(enabled, std::memory_order_relaxed); }

size_t runBlock16(ComplexStage& stage, const int32_t* residuals, int16_t* samples, size_t frames) {
    if (!kernelApplies(stage, frames)) return 0;
    return detail::runBlock16SynthesisAvx2(stage, residuals, samples, frames);
}

size_t runBlock16(ComplexStage& stage, const int16_t* samples, int32_t* residuals, size_t frames) {
    if (!kernelApplies(stage, frames)) return 0;
    return detail::runBlock16AnalysisAvx2(stage, samples, residuals, frames);
}

}  // namespace quorvan_net
