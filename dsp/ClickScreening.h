#pragma once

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

/** A band-filtered copy of a channel, kept only over the stretches that the
    screening reads: the voiced-context and onset tests look at no more than a
    tenth of a second around each candidate, so the band is never held whole. */
class BandExcerpts
{
public:
    /** Nothing kept. */
    BandExcerpts() = default;

    /** All of an already filtered channel. */
    explicit BandExcerpts (std::vector<double> whole);

    /** zeroPhaseBandFilter (lowHz ... highHz) of the finite copy of `raw`, bit
        for bit, kept over `ranges` (any order, may overlap; clipped to the
        channel). Allocates the excerpts only. */
    static BandExcerpts filtered (const float* raw, int numSamples, double fs, double lowHz, double highHz,
                                  std::vector<SampleRange> ranges);

    bool empty() const noexcept { return kept.empty(); }
    /** Samples of the whole channel. */
    int signalLength() const noexcept { return length; }

    /** periodicity and meanSquare of the whole filtered channel over
        [from, to); the stretch clipped to the channel must be kept (0 when it
        is not, which the screening never asks). */
    double periodicity (int from, int to, int minLag, int maxLag) const;
    double meanSquare (int from, int to) const;

private:
    /** Where the kept values of [begin, end) start in `values`, or -1 when
        no excerpt holds all of it. */
    std::ptrdiff_t offsetOf (int begin, int end) const noexcept;

    int length = 0;
    std::vector<SampleRange> kept; // ascending, disjoint
    std::vector<size_t> offsets;   // where each kept range starts in `values`
    std::vector<double> values;    // the kept ranges one after another
};

/** The signals of one channel (rate fs) that the screening tests read. */
struct ClickSignals
{
    const float* raw = nullptr; // the channel as given, non-finite samples and all
    int numSamples = 0;
    double fs = 0.0;
    const std::vector<double>* band = nullptr; // analysis-band copy
    const std::vector<float>* fine = nullptr;  // fine energy envelope
    int fineHop = 1;
    BandExcerpts low; // 70-1000 Hz copy around the candidates; empty when no test needs it
    BandExcerpts mid; // 200-1000 Hz copy of the candidates' cores; empty when no test needs it
};

/** Runs the enabled screening rules over `candidates` (ascending by peak),
    setting `voicedContext` and `rejected`. Builds the low and mid excerpts in
    `signals` first, over the stretches the enabled tests read. Allocates. */
void screenCandidates (std::vector<ClickCandidate>& candidates, ClickSignals& signals, const ClickSettings& settings);

/** True when the surroundings of [s, e) sound voiced (periodic at a pitch of
    70-500 Hz, or much stronger in the low band than in the analysis band),
    or when there is too little surrounding signal to decide. */
bool isVoicedContext (const BandExcerpts& low, const std::vector<double>& band, int s, int e, double fs,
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
