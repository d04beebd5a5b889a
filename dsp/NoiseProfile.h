#pragma once

#include "AnalysisGrid.h"
#include "ModuleSettings.h"

#include <vector>

// Noise profile estimation: the per-bin noise power that the noise reducer
// compares every frame against, learnt on the analysis grid (AnalysisGrid.h).
//
// Every estimator takes `analysisWindow()` (any other window length gives the
// default profile), the channel at 48 kHz, and returns a new profile. They keep
// no state, allocate their own buffers, may run on any thread and report
// nothing: empty, short or out-of-range input gives the default profile.
// Infinite and NaN samples are read as 0.

namespace qarn::offline
{

/** Noise power per bin, in the units of an unscaled frame spectrum (white noise
    of variance s^2 gives 768 s^2). The default profile (every power 1e-12, no
    frames) means "no estimate": against it every bin looks far above the noise. */
struct NoiseProfile
{
    std::vector<float> power = std::vector<float> (analysis::numBins, 1e-12f);
    int noiseFrames = 0;   // frames the estimate was learnt from
    bool fallback = false; // the energy gate found too few quiet frames
};

/** Mean power of the frames whose centre lies in [start, end) clipped to the
    signal. Default profile when the clipped range is shorter than a frame. */
NoiseProfile estimateProfileFromRange (const std::vector<float>& window, const float* samples, int length, int start,
                                       int end);

/** Automatic estimate: a low quantile of every bin's power over the channel,
    corrected to a mean for exponentially distributed powers. Long signals are
    decimated to at most 4095 analysed frames, which bounds the memory to about
    17 MB. */
NoiseProfile estimateProfileByQuantile (const std::vector<float>& window, const float* samples, int length,
                                        const DenoiseSettings& settings);

/** Automatic alternative: mean of the runs of quiet frames found by a level
    gate; falls back to the quietest frames (and sets `fallback`). */
NoiseProfile estimateProfileByEnergyGate (const std::vector<float>& window, const float* samples, int length,
                                          const DenoiseSettings& settings);

/** Frames (in time order) of the quiet runs in `levelsDb`; writes `fallback`. */
std::vector<int> selectQuietFrames (const std::vector<float>& levelsDb, const DenoiseSettings& settings,
                                    bool& fallback);

/** Mean bin power of the listed frames (on the analysis grid) of the
    `length` samples at `samples`, each at least 1e-12; all 1e-12 for an empty
    list. An index that is not a frame of the signal is skipped. Reads each
    frame straight from the signal (no padded copy). */
std::vector<float> averageFramePower (const std::vector<float>& window, const float* samples, int length,
                                      const std::vector<int>& frames);

/** Which order statistic the quantile estimate reads from n analysed powers
    per bin, and the factor that turns it into a mean power. */
struct NoiseQuantile
{
    float p = 0.5f;          // the quantile
    double meanFactor = 1.0; // mean / p-quantile of an exponential distribution
    int index = 0;           // position of the quantile among the n sorted powers
};

/** The lowest quantile, from `startQuantile` (clamped to 0.01 ... 0.9; NaN reads
    as the default) up in steps of 0.01, whose relative standard error as a
    noise-power estimate from n exponential powers is at most 41.25 %; failing
    that, the candidate with the smallest error. n >= 1. */
NoiseQuantile chooseNoiseQuantile (int n, float startQuantile);

} // namespace qarn::offline
