#pragma once

#include <vector>

// The short-time analysis grid shared by noise-profile estimation and noise
// reduction: 1536-sample frames every 384 samples (75 % overlap) at 48 kHz,
// each windowed by a square-root periodic Hann window, followed by 512 zeros and
// transformed by an unscaled 2048-point real FFT (1025 bins, 23.4375 Hz apart).
// The signal is padded with 1152 zeros in front so that the first sample is
// covered by four frames like every other.

namespace qarn::offline::analysis
{
constexpr int frameLength = 1536;
constexpr int hopSize = 384;
constexpr int fftSize = 2048;
constexpr int numBins = fftSize / 2 + 1;
constexpr int leadPad = frameLength - hopSize;
} // namespace qarn::offline::analysis

namespace qarn::offline
{

/** The 1536-point square-root periodic Hann window, computed in double and
    stored as float: w[0] = 0, w[768] = 1, and the squares of the window sum to
    768 over a frame (so overlap-added squares sum to 2 at this hop). Allocates. */
std::vector<float> analysisWindow();

} // namespace qarn::offline
