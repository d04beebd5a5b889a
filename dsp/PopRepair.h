#pragma once

#include "ModuleSettings.h"
#include "PopDetection.h"

#include <vector>

namespace qarn::offline
{

/** Cross-fades each pop, under a smooth mask, to a zero-phase high-passed copy
    of the channel, in place. Samples outside every mask keep their exact value;
    a masked sample that was not finite is read as 0, and a blend that is not
    finite is written as 0. Invalid settings (strict check) or an empty list
    leave the samples alone. Returns the number of records applied. Allocates
    the mask and the high-passed copy only over the stretches the masks cover
    (12 bytes a masked sample), plus the filter's working blocks: never a copy
    of the whole channel. Runs on the calling thread. */
int repairPops (float* samples, int numSamples, double sampleRate, const std::vector<PopRecord>& pops,
                const PopSettings& settings);

/** The weight of the high-passed copy for every sample of the channel (what
    repairPops applies, spelled out over the whole channel). */
struct PopMask
{
    std::vector<float> weights; // numSamples values in 0 ... strength
    int applied = 0;            // records that reached the channel
};

/** Each record that overlaps the channel gets full weight over its span (first
    widened to minRepairMs around its centre when shorter) plus repairPadMs on
    each side, with repairFadeMs raised-cosine ramps outside that, cut (not
    shifted) at the channel's ends. Weights are scaled by the configured strength;
    where masks overlap the larger weight wins. `config` must be valid. */
PopMask popRepairMask (const std::vector<PopRecord>& pops, const PopConfig& config, const PopSettings& settings);

} // namespace qarn::offline
