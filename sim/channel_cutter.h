#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvan_sim {

// Cuts a narrow channel out of the full band: shifts the channel's centre to 0 Hz, low-pass
// filters it (windowed sinc) and keeps every decimation-th sample. Output values are in
// full-band 16-bit units multiplied by sqrt(decimation), the scale channel packets carry.
class ChannelCutter {
public:
    ChannelCutter(int decimation, double deviceRate);

    int decimation() const { return decimation_; }

    // Moves the channel's centre without disturbing the filter state.
    void setOffset(double offsetHz) { offsetHz_ = offsetHz; }
    double offset() const { return offsetHz_; }

    // Consumes `frames` interleaved int16 I/Q pairs; appends the channel's I/Q values.
    void process(const int16_t* iq, size_t frames, std::vector<int32_t>& out);

private:
    int decimation_;
    double deviceRate_;
    double offsetHz_ = 0;
    double phase_ = 0;  // cycles
    std::vector<float> taps_;
    std::vector<float> histI_, histQ_;  // the last taps-1 mixed samples, then the new block
    size_t phaseInDecimation_ = 0;       // input samples until the next output
    float outputGain_;
};

}  // namespace quorvan_sim
