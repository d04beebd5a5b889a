#pragma once

#include "ModuleSettings.h"
#include "NoiseProfile.h"

#include <functional>
#include <vector>

// Spectral noise reduction on the analysis grid (AnalysisGrid.h): every frame is
// analysed, each bin gets the log-spectral amplitude gain of its estimated
// signal-to-noise ratio, and the frames are resynthesised by weighted
// overlap-add.

namespace qarn::offline
{

/** Reports the fraction (0 ... 1) of a long computation done. It may throw to
    abandon the computation; the exception passes through. */
using ProgressCallback = std::function<void (float)>;

/** Spectral noise reduction of one 48 kHz channel against its noise profile.
    Returns `length` samples aligned with the input (no delay). With a gain floor
    of 0 dB the output equals the input (to float rounding).

    - window: analysisWindow(); samples, length: the channel.
    - profile: 1025 powers; any other size (or another window length) gives
      `length` zeros without a progress call. An empty input gives an empty result.
    - settings: `smoothing` (clamped to 0 ... 0.999999, NaN read as 0), `floorDb`
      (the gain floor 10^(floorDb/20), limited to at most 1 so that the floor
      never amplifies; NaN reads as 0 dB), `backwardInit`, `backwardInitFrames`.
    - progress, when set, is called on the calling thread after frames 0, 64,
      128, ... with (j + 1) / frames, and once with 1.0 at the end. An exception
      it throws passes through; every buffer is released on the way out.

    Infinite and NaN input samples are read as 0. Allocates the result and a few
    frames of working storage, never a second copy of the signal; nothing per
    frame. Any thread; several calls may run at once. */
std::vector<float> reduceNoise (const std::vector<float>& window, const float* samples, int length,
                                const NoiseProfile& profile, const DenoiseSettings& settings,
                                const ProgressCallback& progress);

/** reduceNoise with the result written over the `length` samples at
    `samples` instead of into a new signal (the same values, bit for bit): for
    a channel nobody needs as it was, which then costs no second copy. Each
    stretch is overwritten only once no frame still to come reads it. The same
    progress calls; allocates a few frames of working storage. */
void reduceNoiseInPlace (const std::vector<float>& window, float* samples, int length, const NoiseProfile& profile,
                         const DenoiseSettings& settings, const ProgressCallback& progress);

/** Exponential integral E1(v) for v > 0 by the approximations of Abramowitz and
    Stegun: 5.1.53 (a polynomial less ln v) up to v = 1, 5.1.56 (e^-v / v times a
    rational function) above. */
double exponentialIntegral (double v) noexcept;

/** The Ephraim-Malah minimum mean-square error log-spectral amplitude gain for
    a-priori SNR xi and a-posteriori SNR gamma: with nu = xi / (1 + xi) and
    v = max(1e-6, nu * gamma), gain = nu * exp(E1(v) / 2). Not yet limited. */
float logSpectralAmplitudeGain (float xi, float gamma) noexcept;

/** The gain applied to a bin: at least `floor`, at most 1 (a bin is never
    amplified, not even by a floor above 1). */
float limitGain (float gain, float floor) noexcept;

} // namespace qarn::offline
