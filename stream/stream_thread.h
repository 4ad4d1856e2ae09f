#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "stream_pipeline.h"
#include "stream_queue.h"

namespace quorvan_net {

// Sees every item before it is decoded (recording a capture); may be empty.
using ItemTap = std::function<void(const StreamItem&)>;

// The stream thread's body: pops items until the stop flag is set and decodes them in order.
void runStreamThread(StreamQueue& queue, StreamPipeline& pipeline, const std::atomic<uint8_t>& stopFlag,
                     const ItemTap& tap = {});

}  // namespace quorvan_net
