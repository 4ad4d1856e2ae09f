/*
 * Runs the project's stream pipeline over a client's items, keeping every sample it delivers, the
 * frame where each delivered packet began and the failures it reports, and measures tone
 * amplitudes in the result. The pipeline callback appends 2·frames floats, so frame indices are
 * half the float count.
 */
#include "decoded_stream.h"

#include <cmath>

namespace sim_test {

DecodedStream::DecodedStream()
    : pipeline([this](const float* s, int frames) { samples.insert(samples.end(), s, s + 2 * frames); }, fresh,
               stop) {}

size_t DecodedStream::feed(const std::vector<quorvan_net::StreamItem>& items, size_t from) {
    for (size_t i = from; i < items.size(); ++i) {
        const size_t before = frames();
        const auto result = pipeline.handle(items[i]);
        // `before` is read ahead of handle(), so it is the frame where this packet's samples start
        // in `samples`.
        if (result.outcome == quorvan_net::StreamPipeline::Outcome::kDelivered) packetStarts.push_back(before);
        if (result.outcome == quorvan_net::StreamPipeline::Outcome::kFailed) {
            ++failures;
            lastReason = result.reason;
        }
    }
    return items.size();
}

double toneAmplitude(const float* iq, size_t frames, double rate, double hz) {
    std::complex<double> acc = 0;
    const double w = -2 * M_PI * hz / rate;
    for (size_t n = 0; n < frames; ++n) {
        const std::complex<double> x(iq[2 * n], iq[2 * n + 1]);
        acc += x * std::polar(1.0, w * double(n));
    }
    // For a tone A·e^{j2π·hz·n/rate}, each term's rotation cancels and adds A, so the sum is
    // A·frames and dividing gives A.
    return std::abs(acc) / double(frames);
}

double toneAmplitude(const std::vector<float>& iq, size_t begin, size_t end, double rate, double hz) {
    return toneAmplitude(iq.data() + 2 * begin, end - begin, rate, hz);
}

// The floor makes a zero amplitude read −240 dB instead of minus infinity.
double toDb(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-12)); }

}  // namespace sim_test
