#pragma once

// Averaged power spectra of float I/Q and their strongest peaks, for the analyse command.

#include <complex>
#include <cstddef>
#include <vector>

namespace spectrum {

// In place; the size must be a power of two.
void fft(std::vector<std::complex<double>>& data);

struct Spectrum {
    std::vector<double> power;  // |X[k]|^2 averaged over the blocks, natural bin order
    double toneScale = 1;       // a tone of amplitude A has A^2 = (sum of its lobe's power) / toneScale
    size_t blocks = 0;
};

// Blackman-Harris windowed blocks of fftSize frames, at most maxBlocks of them spread
// evenly over the input; no blocks when there are fewer frames than fftSize. Samples that
// are not finite count as 0.
Spectrum averaged(const float* iq, size_t frames, size_t fftSize, size_t maxBlocks);

struct Peak {
    double offsetHz = 0;  // from the centre of the band
    double dbfs = 0;      // the tone's amplitude against full scale 1.0
};

// The strongest peaks, strongest first, at least minSpacingHz apart (never closer than
// the window's main lobe).
std::vector<Peak> strongestPeaks(const Spectrum& spectrum, double rate, size_t count, double minSpacingHz);

// A carrier as all the power within bandHz around it (a modulated carrier spreads its
// power over many lines): the band is centred on its own power centroid, starting at `near`.
Peak measureBand(const Spectrum& spectrum, double rate, const Peak& near, double bandHz);

}  // namespace spectrum
