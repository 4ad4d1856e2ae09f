#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvan_sim {

// One transmitter on the simulated air: a fixed radio frequency, a level, and optionally
// frequency modulation by a sine tone.
struct Carrier {
    double rfHz = 0;
    double dbfs = -20;          // amplitude relative to 16-bit full scale at nominal gain
    double fmDeviationHz = 0;   // 0: plain tone
    double fmToneHz = 1000;
};

std::vector<Carrier> defaultCarriers();

// What a receiver's ADC delivers: the carriers inside its band, mixed down to baseband,
// plus a Gaussian-like noise floor, scaled by the front end's gain and saturated to 16 bits.
class SignalSource {
public:
    SignalSource(std::vector<Carrier> carriers, double noiseDbfs, uint64_t seed);

    // Appends `frames` I/Q pairs (interleaved int16) for the given tuning.
    void generate(double rfHz, double rate, double gainDb, size_t frames, std::vector<int16_t>& out);

    // RMS of one noise component, in 16-bit units, at the given gain.
    double noiseRms(double gainDb) const;

    const std::vector<Carrier>& carriers() const { return carriers_; }

private:
    uint64_t nextRandom();

    std::vector<Carrier> carriers_;
    std::vector<double> carrierPhase_;  // cycles, kept in [0, 1)
    std::vector<double> tonePhase_;     // cycles of the modulating tone
    double noiseRms_;
    uint64_t state_;
    std::vector<float> mix_;
};

}  // namespace quorvan_sim
