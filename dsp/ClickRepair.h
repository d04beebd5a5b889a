#pragma once

#include "ClickDetection.h"
#include "ModuleSettings.h"

#include <vector>

namespace qarn::offline
{

/** Rewrites the samples under every click by autoregressive interpolation, in
    place. Each click's core (or its region, when it has no core), widened by
    padMs on both sides, becomes a gap; overlapping and touching gaps merge.
    Gaps longer than maxGapMs, and gaps whose interpolation fails or raises
    the gap's energy by more than maxEnergyChangeDb (a drop of any size is
    kept), are left as they were;
    no sample outside a repaired gap is written.

    Returns the number of (merged) gaps actually repaired; 0, touching
    nothing, for a null pointer, no samples, no clicks or a rate that is not
    positive. Stateless; allocates per gap. Any thread, on its own channel. */
int repairClicks (float* samples, int numSamples, const std::vector<ClickRecord>& clicks, double sampleRate,
                  const ClickSettings& settings);

/** Least-squares autoregressive interpolation of samples [begin, end) from up
    to contextMs of samples on each side: an order-arOrder (8 ... 128)
    predictor is fitted to the context, and the gap takes the values that
    minimise the predictor's squared error over every position that reaches the
    gap, blended in with fadeMs raised-cosine ramps (none at the channel's
    edges). Samples beyond the channel count as zeros in that error.

    Fails, writing nothing, for an empty or out-of-range gap, too little
    context, silent or non-finite context, an unstable model, or a solution
    that is not finite or exceeds 8 times the context's peak. */
bool interpolateGap (float* samples, int numSamples, int begin, int end, double sampleRate,
                     const ClickSettings& settings);

} // namespace qarn::offline
