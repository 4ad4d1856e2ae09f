/*
 * Chooses the widest vector kernel the processor and operating system support, probed once, and
 * caps it by a process-wide atomic limit set directly or by name. Each run function checks that a
 * stage fits the kernels' 32-bit lanes, builds a view over the stage's arrays, calls the kernel
 * for the active level and copies the view's window position back to the stage. A result of 0
 * means nothing was done, and the caller keeps to its scalar steps. Builds without
 * QUORVAN_HAVE_VECTOR_KERNELS report no processor support, so their active level is always scalar.
 */
#include "vector_kernel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "kernel_view.h"

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quorvan_net {

namespace {

// Starts at the highest level, so by default only the processor caps the kernel; relaxed order is
// enough for one value read afresh on each call.
std::atomic<int> gKernelLimit{static_cast<int>(VectorKernel::kAvx512)};

bool kernelApplies(const ComplexStage& stage, size_t frames) {
    if (frames == 0 || stage.order() != 16) return false;
    // The kernels keep the step in 32-bit lanes next to coefficients of up to 2^24.
    if (stage.step() < -(int64_t{1} << 20) || stage.step() > (int64_t{1} << 20)) return false;
    if (!vectorKernelAvailable()) return false;
    // The window is the 16 entries just before pos; any entry outside int32 would not fit the
    // kernels' lanes, so the scalar path takes the whole block.
    for (int i = stage.pos - 16; i < stage.pos; ++i) {
        const int64_t vi = stage.historyI[i];
        const int64_t vq = stage.historyQ[i];
        if (vi < INT32_MIN || vi > INT32_MAX || vq < INT32_MIN || vq > INT32_MAX) return false;
    }
    return true;
}

detail::Block16View viewOf(ComplexStage& s) {
    return {s.wRe.data(),    s.wIm.data(),   s.historyI.data(),
            s.historyQ.data(), s.signsI.data(), s.signsQ.data(),
            s.pos,           static_cast<int32_t>(s.step()), !s.noClampFlag()};
}

bool realCascadeApplies(const std::vector<RealStage>& stages, size_t values) {
    if (values == 0 || activeVectorKernel() == VectorKernel::kScalar) return false;
    // Only the exact cascade shape the kernel is built for: kStages stages, each of the order
    // listed for its place.
    if (stages.size() != static_cast<size_t>(detail::RealCascadeView::kStages)) return false;
    for (size_t s = 0; s < stages.size(); ++s) {
        const RealStage& stage = stages[s];
        if (stage.order() != detail::kRealCascadeOrders[s]) return false;
        if (stage.step() < -(int64_t{1} << 20) || stage.step() > (int64_t{1} << 20)) return false;
        for (int i = stage.pos - stage.order(); i < stage.pos; ++i)
            if (stage.history[i] < INT32_MIN || stage.history[i] > INT32_MAX) return false;
    }
    return true;
}

detail::RealCascadeView viewOf(std::vector<RealStage>& stages) {
    detail::RealCascadeView v{};
    // Starts false and turns on if any stage clamps.
    v.clamp = false;
    for (size_t s = 0; s < stages.size(); ++s) {
        RealStage& stage = stages[s];
        v.w[s] = stage.w.data();
        v.history[s] = stage.history.data();
        v.signs[s] = stage.signs.data();
        v.pos[s] = stage.pos;
        v.step[s] = static_cast<int32_t>(stage.step());
        // Clamping where it cannot bind changes nothing, so one flag serves all stages.
        v.clamp = v.clamp || !stage.noClampFlag();
    }
    return v;
}

#if defined(QUORVAN_HAVE_VECTOR_KERNELS)
#if defined(_MSC_VER)
void cpuid(int leaf, int sub, unsigned regs[4]) {
    int r[4];
    __cpuidex(r, leaf, sub);
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(r[i]);
}
unsigned long long readXcr0() { return _xgetbv(0); }
#else
void cpuid(int leaf, int sub, unsigned regs[4]) { __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]); }
unsigned long long readXcr0() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}
#endif
#endif

}  // namespace

namespace detail {

#if defined(QUORVAN_HAVE_VECTOR_KERNELS)
bool cpuSupportsAvx2() {
    unsigned r[4];
    cpuid(0, 0, r);
    // Leaf 0 reports the highest standard leaf; without leaf 7 there are no AVX2 or BMI flags to
    // read.
    if (r[0] < 7) return false;
    cpuid(1, 0, r);
    if ((r[2] & (1u << 27)) == 0) return false;  // OSXSAVE: XGETBV usable
#if defined(_WIN32)
    if ((r[2] & (1u << 28)) == 0) return false;  // AVX
#endif
    if ((readXcr0() & 6u) != 6u) return false;  // the OS saves XMM and YMM state
    cpuid(7, 0, r);
    return (r[1] & (1u << 5)) != 0;  // AVX2
}

bool cpuSupportsBmi2() {
    unsigned r[4];
    cpuid(0, 0, r);
    if (r[0] < 7) return false;
    cpuid(7, 0, r);
    const unsigned bmi1 = 1u << 3, bmi2 = 1u << 8;
    return (r[1] & (bmi1 | bmi2)) == (bmi1 | bmi2);
}

bool cpuSupportsAvx512() {
    if (!cpuSupportsAvx2()) return false;
    // The OS must also save the opmask registers and the upper ZMM state.
    if ((readXcr0() & 0xE6u) != 0xE6u) return false;
    unsigned r[4];
    cpuid(7, 0, r);
    const unsigned avx512f = 1u << 16, bmi1 = 1u << 3, bmi2 = 1u << 8;
    // The AVX-512 level also demands BMI1 and BMI2, so every level from kAvx2Bmi2 up, which
    // runRiceBlock16 accepts, implies both.
    return (r[1] & (avx512f | bmi1 | bmi2)) == (avx512f | bmi1 | bmi2);
}
#else
// Without the kernels every probe fails, the active level is kScalar and the run functions return
// before reaching these stubs.
bool cpuSupportsAvx2() { return false; }
bool cpuSupportsBmi2() { return false; }
bool cpuSupportsAvx512() { return false; }
size_t synthesiseBlock16Avx2(Block16View&, const int32_t*, int16_t*, size_t) { return 0; }
size_t analyseBlock16Avx2(Block16View&, const int16_t*, int32_t*, size_t) { return 0; }
size_t synthesiseBlock16Avx512(Block16View&, const int32_t*, int16_t*, size_t) { return 0; }
size_t analyseBlock16Avx512(Block16View&, const int16_t*, int32_t*, size_t) { return 0; }
size_t riceSynthesiseBlock16Avx512(Block16View&, const uint8_t*, size_t, int, int16_t*, size_t, size_t&) { return 0; }
size_t riceSynthesiseBlock16Avx2Bmi2(Block16View&, const uint8_t*, size_t, int, int16_t*, size_t, size_t&) { return 0; }
size_t synthesiseRealCascadeAvx2(RealCascadeView&, const int32_t*, int16_t*, size_t) { return 0; }
#endif

}  // namespace detail

namespace {

// AVX-512 is tried first since its test includes AVX2; an AVX2 processor then splits on BMI1 and
// BMI2.
VectorKernel probeVectorKernel() {
    if (detail::cpuSupportsAvx512()) return VectorKernel::kAvx512;
    if (!detail::cpuSupportsAvx2()) return VectorKernel::kScalar;
    return detail::cpuSupportsBmi2() ? VectorKernel::kAvx2Bmi2 : VectorKernel::kAvx2;
}

}  // namespace

VectorKernel supportedVectorKernel() {
    // A function-local static is initialised once, thread-safely, so the cpuid probes run at most
    // once per process.
    static const VectorKernel supported = probeVectorKernel();
    return supported;
}

VectorKernel activeVectorKernel() {
    const int limit = gKernelLimit.load(std::memory_order_relaxed);
    // Relies on the enum's numeric order: a limit of kAvx512 (3) on a processor supporting only
    // kAvx2 (1) gives kAvx2; a limit of kScalar (0) always gives kScalar.
    return static_cast<VectorKernel>(std::min(limit, static_cast<int>(supportedVectorKernel())));
}

const char* vectorKernelName(VectorKernel kernel) {
    switch (kernel) {
    case VectorKernel::kAvx512: return "avx512";
    case VectorKernel::kAvx2Bmi2: return "avx2+bmi2";
    case VectorKernel::kAvx2: return "avx2";
    default: return "scalar";
    }
}

const char* vectorKernelChoiceName(VectorKernel kernel) {
    // Maps kAvx2Bmi2 to "avx2" so the name fed back to chooseVectorKernel selects the same family.
    return kernel == VectorKernel::kAvx2Bmi2 ? vectorKernelName(VectorKernel::kAvx2) : vectorKernelName(kernel);
}

void setVectorKernelLimit(VectorKernel limit) { gKernelLimit.store(static_cast<int>(limit), std::memory_order_relaxed); }

KernelChoice chooseVectorKernel(const char* name) {
    // A family's best member: "avx2" is AVX2 with BMI2 where the processor has both.
    struct Named {
        const char* name;
        VectorKernel least, best;
    };
    // least is what the processor must support, best the cap set: "avx2" on an AVX2 processor
    // without BMI2 passes (1 ≤ 1) and caps at kAvx2Bmi2, and the active level becomes min(2, 1),
    // kAvx2.
    static const Named kNamed[] = {{"scalar", VectorKernel::kScalar, VectorKernel::kScalar},
                                   {"avx2", VectorKernel::kAvx2, VectorKernel::kAvx2Bmi2},
                                   {"avx512", VectorKernel::kAvx512, VectorKernel::kAvx512}};
    for (const Named& n : kNamed) {
        if (std::strcmp(name, n.name) != 0) continue;
        // "avx512" on an AVX2+BMI2 processor fails (3 > 2), and the limit stays as it was.
        if (static_cast<int>(n.least) > static_cast<int>(supportedVectorKernel())) return KernelChoice::kNotSupported;
        setVectorKernelLimit(n.best);
        return KernelChoice::kChosen;
    }
    return KernelChoice::kUnknownName;
}

bool vectorKernelAvailable() { return activeVectorKernel() != VectorKernel::kScalar; }

void setVectorKernelEnabled(bool enabled) {
    setVectorKernelLimit(enabled ? VectorKernel::kAvx512 : VectorKernel::kScalar);
}

size_t runBlock16(ComplexStage& stage, const int32_t* residuals, int16_t* samples, size_t frames) {
    if (!kernelApplies(stage, frames)) return 0;
    detail::Block16View view = viewOf(stage);
    // Any other level that got past kernelApplies is one of the AVX2 ones, and both use the plain
    // AVX2 kernels for these loops.
    const size_t done = activeVectorKernel() == VectorKernel::kAvx512
                            ? detail::synthesiseBlock16Avx512(view, residuals, samples, frames)
                            : detail::synthesiseBlock16Avx2(view, residuals, samples, frames);
    // The kernel advances the view's copy of the position, not the stage's; copying it back lets
    // the scalar steps continue from the frame it stopped at.
    stage.pos = view.pos;
    return done;
}

size_t runBlock16(ComplexStage& stage, const int16_t* samples, int32_t* residuals, size_t frames) {
    if (!kernelApplies(stage, frames)) return 0;
    detail::Block16View view = viewOf(stage);
    const size_t done = activeVectorKernel() == VectorKernel::kAvx512
                            ? detail::analyseBlock16Avx512(view, samples, residuals, frames)
                            : detail::analyseBlock16Avx2(view, samples, residuals, frames);
    stage.pos = view.pos;
    return done;
}

size_t runRiceBlock16(ComplexStage& stage, const uint8_t* bits, size_t length, int k, int16_t* samples, size_t frames,
                      size_t& bitsConsumed) {
    // Cleared first so that every 0 return also reports no bits taken.
    bitsConsumed = 0;
    const VectorKernel active = activeVectorKernel();
    // The plain kAvx2 level has no fused Rice reader, so it declines here.
    if (active < VectorKernel::kAvx2Bmi2 || !kernelApplies(stage, frames)) return 0;
    detail::Block16View view = viewOf(stage);
    const size_t done =
        active == VectorKernel::kAvx512
            ? detail::riceSynthesiseBlock16Avx512(view, bits, length, k, samples, frames, bitsConsumed)
            : detail::riceSynthesiseBlock16Avx2Bmi2(view, bits, length, k, samples, frames, bitsConsumed);
    stage.pos = view.pos;
    return done;
}

size_t runRealCascade(std::vector<RealStage>& stages, const int32_t* residuals, int16_t* samples, size_t values) {
    if (!realCascadeApplies(stages, values)) return 0;
    detail::RealCascadeView view = viewOf(stages);
    // There is a single cascade kernel, for AVX2, and every non-scalar level uses it.
    const size_t done = detail::synthesiseRealCascadeAvx2(view, residuals, samples, values);
    for (size_t s = 0; s < stages.size(); ++s) stages[s].pos = view.pos[s];
    return done;
}

}  // namespace quorvan_net
