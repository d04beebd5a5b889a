#pragma once

#include "ModuleSettings.h"

#include <cstdint>
#include <vector>

namespace qarn::offline
{

/** One detected click, in samples of the analysed channel. */
struct ClickRecord
{
    std::int32_t start = 0;      // first sample of the click region (excess above 1 % of its peak)
    std::int32_t length = 1;     // samples in the region, at least 1
    float scoreDb = 0.0f;        // score of the frame that triggered it
    float widthMs = 0.0f;        // width of the region
    float riseMs = 0.0f;         // 10 % to 90 % amplitude rise time
    std::int32_t coreStart = 0;  // first sample of the core (excess within coreLevelDb of its peak)
    std::int32_t coreLength = 1; // samples in the core, at least 1
};

/** Finds the clicks of one channel, in ascending time order. Reads the samples
    only; non-finite samples count as 0 in every filtered copy. */
std::vector<ClickRecord> detectClicks (const float* samples, int numSamples, double sampleRate,
                                       const ClickSettings& settings);

} // namespace qarn::offline
