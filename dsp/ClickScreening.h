#pragma once

#include "BandExcerpts.h"
#include "ClickPeaks.h"
#include "FilterRoutines.h"
#include "ModuleSettings.h"

#include <vector>

// The screening half of click detection: tests that drop candidates belonging
// to the voice rather than to damage (regular trains, bursts after
// near-silence, bursts that do not stand out of voiced surroundings, bursts
// that open a voiced or low-heavy passage). Internal to detectClicks; exposed
// so that each rule can be tested on its own. Nothing here keeps state.

namespace qarn::offline
{

/** The signals of one channel (rate fs) that the screening tests read. */
struct ClickSignals
{
    const float* raw = nullptr; // the channel as given, non-finite samples and all
    int numSamples = 0;
    double fs = 0.0;
    const BandExcerpts* band = nullptr;       // analysis band
    const std::vector<float>* fine = nullptr; // fine energy envelope
    int fineHop = 1;
    BandExcerpts low; // 70-1000 Hz band; empty when no test needs it
    BandExcerpts mid; // 200-1000 Hz band; empty when no test needs it
};

/** Whether the enabled screening rules read the low band. */
bool screeningReadsLowBand (const ClickSettings& settings);

/** The 70-1000 Hz band that the screening reads, of the channel `raw`. */
BandExcerpts screeningLowBand (const float* raw, int numSamples, double fs);

/** Runs the enabled screening rules over `candidates` (ascending by peak),
    setting `voicedContext` and `rejected`. Sets up the low and mid bands in
    `signals` first (the low one unless it is set already), when the enabled
    tests read them; they are filtered when first read, and made again block
    by block around each candidate.
    Allocates. */
void screenCandidates (std::vector<ClickCandidate>& candidates, ClickSignals& signals, const ClickSettings& settings);

/** True when the surroundings of [s, e) sound voiced (periodic at a pitch of
    70-500 Hz, or much stronger in the low band than in the analysis band),
    or when there is too little surrounding signal to decide. */
bool isVoicedContext (const BandExcerpts& low, const BandExcerpts& band, int s, int e, double fs,
                      const ClickSettings& settings);

/** Marks as rejected every run of at least trainMinCount candidates whose peak
    spacings all lie in trainMinSpacingMs ... trainMaxSpacingMs and spread by no
    more than a factor 1 + trainSpread (only voiced-context members when
    voicedContextForTrain is on). */
void rejectTrains (std::vector<ClickCandidate>& candidates, double fs, const ClickSettings& settings);

/** Fails when some window of quietWindowMs in the quietSpanMs before the click
    lies below floorDb (a burst out of near-silence is an onset, not damage). */
bool failsQuietBefore (const float* raw, int numSamples, const ClickRecord& click, double fs,
                       const ClickSettings& settings);

/** Contrast of the click's peak fine-envelope energy over the loudest frame of
    its neighbourhood (contrastInnerMs ... contrastOuterMs away), in dB; 0 when
    there is no neighbourhood. */
double clickContrastDb (const std::vector<float>& fine, int hop, const ClickRecord& click, double fs,
                        const ClickSettings& settings);

/** Fails when the click opens a passage at least onsetRiseDb louder that is
    periodic in the low band or whose core is dominated by 200-1000 Hz. */
bool failsOnset (const ClickSignals& signals, const ClickRecord& click, const ClickSettings& settings);

} // namespace qarn::offline
