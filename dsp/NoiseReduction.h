#pragma once

#include "ModuleSettings.h"
#include "NoiseProfile.h"

#include <functional>
#include <vector>

namespace qarn::offline
{

/** Reports the fraction (0 ... 1) of a long computation done. It may throw to
    abandon the computation; the exception passes through. */
using ProgressCallback = std::function<void (float)>;

/** Spectral noise reduction of one 48 kHz channel against its noise profile.
    Returns `length` samples aligned with the input (no delay). With a gain floor
    of 0 dB the output equals the input. `progress`, when set, is called on the
    calling thread after every 64th frame and once with 1.0 at the end. */
std::vector<float> reduceNoise (const std::vector<float>& window, const float* samples, int length,
                                const NoiseProfile& profile, const DenoiseSettings& settings,
                                const ProgressCallback& progress);

} // namespace qarn::offline
