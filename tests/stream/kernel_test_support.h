#pragma once

#include <cstdint>
#include <vector>

#include "stream/predictor_stages.h"
#include "stream/vector_kernel.h"

namespace quorvan_net {

// Caps the kernel for a scope; back to the best one after it.
class KernelLimit {
public:
    explicit KernelLimit(VectorKernel limit) { setVectorKernelLimit(limit); }
    ~KernelLimit() { setVectorKernelLimit(VectorKernel::kAvx512); }
    KernelLimit(const KernelLimit&) = delete;
    KernelLimit& operator=(const KernelLimit&) = delete;
};

// Every instruction-set kernel this processor can run; each is compared with the scalar steps.
inline std::vector<VectorKernel> kernelsHere() {
    std::vector<VectorKernel> kernels;
    for (VectorKernel k : {VectorKernel::kAvx2, VectorKernel::kAvx2Bmi2, VectorKernel::kAvx512})
        if (static_cast<int>(k) <= static_cast<int>(supportedVectorKernel())) kernels.push_back(k);
    return kernels;
}

// Coefficients and window of every stage of a cascade: what must agree between the paths.
using CascadeSnapshot = std::vector<std::vector<int64_t>>;

inline CascadeSnapshot snapshot(const std::vector<RealStage>& stages) {
    CascadeSnapshot parts;
    for (const RealStage& s : stages) {
        parts.push_back(s.w);
        parts.push_back(s.window());
    }
    return parts;
}

#define SKIP_WITHOUT_KERNELS() \
    if (kernelsHere().empty()) GTEST_SKIP() << "processor without a vector kernel"

}  // namespace quorvan_net
