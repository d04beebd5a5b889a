#pragma once

#include "ModuleSettings.h"

#include <cstdint>
#include <vector>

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

DeEssPlan planDeEss (int length, double sampleRate, const DeEssSettings& settings);

/** Reduces sibilance in place. Leaves the samples untouched when the plan is
    invalid or no frame needs a reduction. */
void deEss (float* samples, int length, double sampleRate, const DeEssSettings& settings);

} // namespace qarn::offline
