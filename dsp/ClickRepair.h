#pragma once

#include "ClickDetection.h"
#include "ModuleSettings.h"

#include <vector>

namespace qarn::offline
{

/** Rewrites the samples under every click by autoregressive interpolation, in
    place. Returns the number of (merged) gaps actually repaired. */
int repairClicks (float* samples, int numSamples, const std::vector<ClickRecord>& clicks, double sampleRate,
                  const ClickSettings& settings);

/** Least-squares autoregressive interpolation of samples [begin, end) from the
    context on both sides. Writes the samples only when it returns true. */
bool interpolateGap (float* samples, int numSamples, int begin, int end, double sampleRate,
                     const ClickSettings& settings);

} // namespace qarn::offline
