#include <algorithm>
#include <cstring>

#include "module/quorvan_net_source_module.h"

namespace quorvan_module {

// Runs on the client's stream thread; the swap waits until the host has read the previous
// buffer, which is the back-pressure of the whole chain.
void QuorvanNetSourceModule::onSamples(const float* samples, size_t count) {
    const bool removeDc = dcRemove.load();
    const float alpha = removeDc ? quorvan_net::DcTracker::alphaFor(prefs_.narrowRate, prefs_.rate) : 0;
    while (count > 0) {
        const size_t n = std::min<size_t>(count, STREAM_BUFFER_SIZE);
        float* out = reinterpret_cast<float*>(stream.writeBuf);
        if (removeDc) {
            dc.apply(samples, out, n, alpha);
        } else {
            std::memcpy(out, samples, n * 2 * sizeof(float));
        }
        if (!stream.swap(static_cast<int>(n))) return;  // writer stopped: the buffer is dropped
        samples += 2 * n;
        count -= n;
    }
}

}  // namespace quorvan_module
