#pragma once

#include "ModuleSettings.h"

#include <cstdint>
#include <vector>

// The de-esser: in short frames (20 ms at a quarter-frame hop) it compares the
// mean bin power of a sibilance band with that of a low reference band and,
// where the sibilance band stands out by more than a threshold, lowers it by a
// compressor-like amount smoothed with attack and release, fading the cut in
// over a raised-cosine taper at both band edges. Bins outside the band are
// never changed.

namespace qarn::offline
{

/** Everything the de-esser derives from the length, the rate and its settings
    before it looks at a sample. */
struct DeEssPlan
{
    bool valid = false;
    std::int32_t length = 0;
    std::int32_t frameLength = 0;
    std::int32_t hopSize = 0;
    std::int32_t fftSize = 0;
    std::int32_t numBins = 0;
    std::int32_t leadPad = 0;
    std::int32_t numFrames = 0;
    std::int32_t paddedLength = 0;
    std::vector<float> window;
    std::vector<float> bandWeights;
    std::int32_t bandFirstBin = 0, bandLastBin = -1;
    std::int32_t refFirstBin = 0, refLastBin = -1;
    double bandBinScale = 0.0;
    double refBinScale = 0.0;
    double energyScale = 0.0;
    float attackCoef = 1.0f;
    float releaseCoef = 1.0f;
    float slope = 0.0f;
    float maxReductionDb = 0.0f;
    float energyThreshold = 0.0f;
};

/** The plan for `length` samples at `sampleRate` (Hz). `valid` is false, and the
    de-esser leaves the samples alone, for an empty input, a rate that is not
    finite and positive (or absurdly high), an amount of 0, a ratio of 1 or less,
    or an empty, inverted or out-of-range band. Allocates the window and weights. */
DeEssPlan planDeEss (int length, double sampleRate, const DeEssSettings& settings);

/** Reduces sibilance in place, with no delay. Leaves the samples untouched
    (bit for bit, non-finite ones included) when the plan is invalid or no frame
    needs a reduction; otherwise infinite and NaN samples are read as 0 and the
    output is finite. Allocates a few frames of working storage, never a copy
    of the signal. Any thread; several calls may run at once. */
void deEss (float* samples, int length, double sampleRate, const DeEssSettings& settings);

} // namespace qarn::offline
