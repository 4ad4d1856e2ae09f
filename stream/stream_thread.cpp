#include "stream_thread.h"

namespace quorvan_net {

void runStreamThread(StreamQueue& queue, StreamPipeline& pipeline, const std::atomic<uint8_t>& stopFlag,
                     const ItemTap& tap) {
    for (;;) {
        // One item per pass; its buffer goes back to the queue for reuse before the next wait.
        StreamItem item;
        bool afterGap = false;
        if (!queue.pop(item, stopFlag, afterGap)) return;
        if (afterGap) pipeline.packetsLost();
        if (tap) tap(item);
        pipeline.handle(item);
        queue.recycle(std::move(item.bytes));
    }
}

}  // namespace quorvan_net
