#pragma once

#include "ModuleSettings.h"

#include <vector>

// Noise profile estimation: the per-bin noise power that the noise reducer
// compares every frame against, learnt on the analysis grid (AnalysisGrid.h).

namespace qarn::offline
{

/** Noise power per bin, in the units of an unscaled frame spectrum (white noise
    of variance s^2 gives 768 s^2). The default profile (every power 1e-12, no
    frames) means "no estimate": against it every bin looks far above the noise. */
struct NoiseProfile
{
    std::vector<float> power = std::vector<float> (1025, 1e-12f);
    int noiseFrames = 0; // frames the estimate was learnt from
    bool fallback = false; // the energy gate found too few quiet frames
};

/** Mean power of the frames whose centre lies in [start, end) clipped to the
    signal. Default profile when the clipped range is shorter than a frame. */
NoiseProfile estimateProfileFromRange (const std::vector<float>& window, const float* samples, int length, int start, int end);

/** Automatic estimate: a low quantile of every bin's power over the channel,
    corrected to a mean for exponentially distributed powers. */
NoiseProfile estimateProfileByQuantile (const std::vector<float>& window, const float* samples, int length, const DenoiseSettings& settings);

/** Automatic alternative: mean of the runs of quiet frames found by a level
    gate; falls back to the quietest frames (and sets `fallback`). */
NoiseProfile estimateProfileByEnergyGate (const std::vector<float>& window, const float* samples, int length, const DenoiseSettings& settings);

/** Frames (in time order) of the quiet runs in `levelsDb`; writes `fallback`. */
std::vector<int> selectQuietFrames (const std::vector<float>& levelsDb, const DenoiseSettings& settings, bool& fallback);

/** Mean bin power of the listed frames of an analysis-padded signal, each at
    least 1e-12. */
std::vector<float> averageFramePower (const std::vector<float>& window, const std::vector<float>& padded, const std::vector<int>& frames);

} // namespace qarn::offline
