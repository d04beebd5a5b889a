#pragma once

#include "ModuleSettings.h"
#include "PopDetection.h"

#include <vector>

namespace qarn::offline
{

/** Cross-fades each pop, under a smooth mask, to a zero-phase high-passed copy
    of the channel, in place. Samples outside every mask keep their exact value.
    Returns the number of records applied. */
int repairPops (float* samples, int numSamples, double sampleRate, const std::vector<PopRecord>& pops, const PopSettings& settings);

} // namespace qarn::offline
