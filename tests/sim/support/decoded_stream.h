#pragma once

#include <atomic>
#include <complex>
#include <string>
#include <vector>

#include "stream/stream_item.h"
#include "stream/stream_pipeline.h"

namespace sim_test {

// Runs the project's stream pipeline over a client's items and keeps what it delivers.
class DecodedStream {
public:
    DecodedStream();

    // Feeds every item from `from` on; returns the index after the last one fed.
    size_t feed(const std::vector<quorvan_net::StreamItem>& items, size_t from = 0);

    std::vector<float> samples;          // interleaved I/Q as delivered
    std::vector<size_t> packetStarts;    // frame index where each delivered packet began
    size_t failures = 0;
    std::string lastReason;
    std::atomic<uint8_t> fresh{0};
    std::atomic<uint8_t> stop{0};
    quorvan_net::StreamPipeline pipeline;

    size_t frames() const { return samples.size() / 2; }
};

// Amplitude of a complex tone at `hz` in frames [begin, end) of interleaved I/Q at `rate`
// (a single-bin DFT, normalised so that a tone of amplitude A reads A).
double toneAmplitude(const std::vector<float>& iq, size_t begin, size_t end, double rate, double hz);
// The same over `frames` frames from `iq` on.
double toneAmplitude(const float* iq, size_t frames, double rate, double hz);

double toDb(double amplitude);

}  // namespace sim_test
