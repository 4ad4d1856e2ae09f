#pragma once

// What the host received, measured: the level of a tone at an offset from the centre.

#include <vector>

#include <dsp/types.h>

namespace module_test {

// Level in dBFS (full scale 1.0) of the component at `offsetHz` in samples taken at
// `rate`: the magnitude of their correlation with that frequency. A steady tone reads its
// amplitude; noise and other tones average out over many samples.
double toneLevelDb(const std::vector<dsp::complex_t>& samples, double offsetHz, double rate);

// Mean power in dBFS.
double powerDb(const std::vector<dsp::complex_t>& samples);

}  // namespace module_test
