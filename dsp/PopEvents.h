#pragma once

#include "ModuleSettings.h"
#include "PopAnalysis.h"
#include "PopDetection.h"

#include <vector>

// The stages of pop detection after the low-band envelope has been made:
// envelope peaks become events, events are kept when their spectrum is
// concentrated at low frequencies and when they do not continue periodic, loud
// material, and the survivors become sorted, non-overlapping records. Each
// stage allocates its result; none keeps state.

namespace qarn::offline
{

/** A prominent envelope peak and the stretch around it, in envelope samples. */
struct PopEvent
{
    int peak = 0;
    int left = 0, right = 0; // first and last value above 10 % of the peak
    int riseStart = 0, riseEnd = 0, riseMid = 0;
    double prominenceDb = 0.0;
    double centroidHz = 0.0;  // set by the spectral test
    double bandRatioDb = 0.0; // set by the spectral test
};

/** Indices u with env[u] > 0 that are strictly above every value up to
    `halfWindow` before them and at least every value up to `halfWindow` after
    them (on a plateau the first sample wins). Linear time for any window. */
std::vector<int> envelopePeaks (const std::vector<double>& env, int halfWindow);

/** The peaks of `env` that stand at least `minProminenceDb` over the upper
    median of the envelope 60 ... 300 ms away on either side, each widened to
    where the envelope falls to 10 % of the peak (at most maxSpanMs / 2 away). */
std::vector<PopEvent> envelopeEvents (const PopEnvelope& env, const PopSettings& settings);

/** Keeps the events whose spectrum around the middle of their rise (a 120 ms
    frame of the full-band signal) has its 10-400 Hz centroid at most
    maxCentroidHz and a pop-band peak that beats the reference-band peak by
    minBandRatioDb (or lies within 33 Hz of it, the two bands sharing an edge).
    Fills centroidHz and bandRatioDb of those kept. `samples` is the channel
    (config.numSamples values), a non-finite sample read as 0. */
void keepLowFrequencyEvents (std::vector<PopEvent>& events, const float* samples, const PopEnvelope& env,
                             const PopConfig& config, const PopSettings& settings);

/** Turns the events into records, dropping each one whose 50 ms lead-in (ending
    30 ms before it) is periodic above maxPrecedingPeriodicity and within 12 dB of
    the loudest 10 ms inside the event, measured on the channel `samples`
    (config.numSamples values) after causalBandFilter to 70-1000 Hz: such a
    burst belongs to voiced speech. The filtered channel is kept only around
    the events. */
std::vector<PopRecord> recordsWithoutVoicedLeadIn (const std::vector<PopEvent>& events, const float* samples,
                                                   const PopEnvelope& env, const PopConfig& config,
                                                   const PopSettings& settings);

/** Sorts by start and folds every record that begins before the end of the
    last kept one into it: the kept record stretches to the later end and takes
    the other fields (not the start) of the newcomer only when that one is
    strictly more prominent. */
void sortAndMergePops (std::vector<PopRecord>& records, double fs);

} // namespace qarn::offline
