#pragma once

#include "BandExcerpts.h"
#include "ClickDetection.h"
#include "ModuleSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

// The envelope half of click detection: frame scores of the coarse band-energy
// envelope against its surroundings, peak picking and merging, and the
// measurement of each peak on the fine envelope (region, core, rise time) with
// the width, rise and periodicity limits. Internal to detectClicks; exposed so
// that the steps can be tested on their own. Nothing here keeps state.

namespace qarn::offline
{

/** A click as found by the envelope analysis, before screening. */
struct ClickCandidate
{
    ClickRecord record;
    std::int32_t peakSample = 0; // sample of the refined peak (frame q * hop2)
    bool rejected = false;
    bool voicedContext = true; // true until the voiced-context test says otherwise
};

/** Frame sizes and median-context geometry of the coarse (1) and fine (2)
    energy envelopes, in samples and frames. */
struct ClickFrameGeometry
{
    int length1 = 8, hop1 = 1, length2 = 4, hop2 = 1;
    int guard1 = 1, outer1 = 5, guard2 = 1, outer2 = 5;
    float floor1 = 0.0f, floor2 = 0.0f; // energy of a frame at floorDb
};

/** At 48 kHz: 256/32 and 96/16 samples, guards of 12 and 24 frames, outer
    limits of 68 and 135 frames. */
ClickFrameGeometry clickFrameGeometry (double fs, float floorDb);

/** Score of every coarse frame in dB: its energy over the larger upper median
    of its left and right context (frames guard1 ... outer1 away), at least
    floor1. -1000 where the frame is silent or has no valid context. The
    scores take the place of the energies (no second envelope is held). */
std::vector<float> frameScores (std::vector<float> coarse, const ClickFrameGeometry& g);

/** One peak per maximal run of frames scoring at least thresholdDb: the first
    frame of the run holding the run's largest score. */
std::vector<int> pickPeaks (const std::vector<float>& scores, float thresholdDb);

/** Peaks at most `separation` frames after the last kept one merge into it;
    the higher score stays, the earlier one on a tie. */
std::vector<int> mergePeaks (const std::vector<int>& peaks, const std::vector<float>& scores, int separation);

/** The merge separation in coarse frames for mergeMs (6 at 48 kHz). */
int mergeSeparation (double fs, int hop1, const ClickSettings& settings);

/** Measures the coarse peak `peakFrame` on the fine envelope and applies the
    width, rise and periodicity limits. Empty when the peak is dropped.
    `band` is the channel's analysis band; `scratch` is reused
    working storage for the medians. */
std::optional<ClickCandidate> refinePeak (int peakFrame, float scoreDb, const std::vector<float>& fine,
                                          const BandExcerpts& band, const ClickFrameGeometry& g, double fs,
                                          const ClickSettings& settings, std::vector<float>& scratch);

/** Largest normalised autocorrelation of the periodicWindowMs of `band` around
    sample `centre`, over the pitch lags of periodicLowHz ... periodicHighHz
    (at most half the window); 0 when the lag range is empty or the channel is
    shorter than the window. */
double periodicityAtPeak (const BandExcerpts& band, int centre, double fs, const ClickSettings& settings);

} // namespace qarn::offline
