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

/** Finds the clicks of one channel (samples at full scale +-1, sampleRate in
    Hz, normally 48000), in ascending time order of their peaks.

    Looks for frames whose 1-8 kHz energy stands far above their surroundings
    (thresholdDb, which follows SENS), measures each burst's width and rise,
    and drops bursts that belong to the voice: periodic at a pitch, regular
    trains, bursts out of near-silence, bursts that do not stand out of voiced
    surroundings, and bursts that open a voiced or low-heavy passage.

    Reads the samples only; infinite and NaN samples count as 0 in every
    filtered copy. Returns an empty list for a null pointer, no samples, a rate
    that is not positive and finite, or a channel shorter than 90 ms. Stateless;
    allocates its working buffers for the call, none of them a copy of the
    channel: per sample at 48 kHz, the fine energy envelope (0.25 bytes), the
    coarse one and then its scores (0.125), the peaks (at most 0.125) and the
    candidates (36 bytes each, at most one per 224 samples with the shipped
    settings) and, for each of the three filtered bands, its filter states
    (0.035); besides these, a few blocks of each band around the stretch
    being read. With the shipped settings that stays below 0.65 bytes per
    sample plus about 2 MB, whatever the channel holds. Any thread; calls on
    different channels may run at once. */
std::vector<ClickRecord> detectClicks (const float* samples, int numSamples, double sampleRate,
                                       const ClickSettings& settings);

} // namespace qarn::offline
