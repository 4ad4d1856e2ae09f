// Feeds a sequence of full-band and channel packets through the decoding pipeline.
// Input: records of [kind byte][length byte hi][length byte lo][bytes]; kinds 0 and 1
// reset a stream (format items), 2 and 3 are packets. Each input runs on the scalar path
// and once more on every vector kernel the processor has; all must deliver the same samples.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/stream_pipeline.h"
#include "stream/vector_kernel.h"

namespace {

std::vector<float> runAll(const uint8_t* data, size_t size) {
    using namespace quorvan_net;
    std::vector<float> delivered;
    std::atomic<uint8_t> fresh{0}, stop{0};
    StreamPipeline pipeline([&](const float* s, int frames) { delivered.insert(delivered.end(), s, s + 2 * frames); },
                            fresh, stop);
    size_t pos = 0;
    while (pos + 3 <= size) {
        StreamItem item;
        item.kind = static_cast<StreamItem::Kind>(data[pos] & 3);
        const size_t n = std::min<size_t>((static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2], size - pos - 3);
        pos += 3;
        if (item.kind == StreamItem::Kind::kFullBandFormat || item.kind == StreamItem::Kind::kChannelFormat) {
            item.decimation = 1 + (n & 15);
        } else {
            item.bytes.assign(data + pos, data + pos + n);
            pos += n;
        }
        pipeline.handle(item);
    }
    return delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvan_net;
    setVectorKernelLimit(VectorKernel::kScalar);
    const std::vector<float> scalar = runAll(data, size);
    for (VectorKernel k : {VectorKernel::kAvx2, VectorKernel::kAvx2Bmi2, VectorKernel::kAvx512}) {
        if (static_cast<int>(k) > static_cast<int>(supportedVectorKernel())) break;
        setVectorKernelLimit(k);
        const std::vector<float> fast = runAll(data, size);
        if (fast.size() != scalar.size() ||
            (!fast.empty() && std::memcmp(fast.data(), scalar.data(), fast.size() * sizeof(float)) != 0)) {
            std::fprintf(stderr, "the %s kernel and the scalar path deliver different samples\n", vectorKernelName(k));
            std::abort();
        }
    }
    setVectorKernelLimit(VectorKernel::kAvx512);
    return 0;
}
