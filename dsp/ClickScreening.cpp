/*
 * Screens click candidates so that those belonging to the voice, not to damage, are marked
 * rejected. screenCandidates first fills the low and mid bands in the shared ClickSignals, reusing
 * a low band the caller already set. It then sets each candidate's voicedContext flag when a rule
 * reads it, runs train rejection over the whole list (which must be ascending by peak), and
 * finally applies the quiet-before, contrast and onset tests to each candidate not yet rejected.
 * Positions are computed in 64-bit Index and clipped to the channel, so windows near either end
 * shrink or vanish rather than reading outside it.
 */
#include "ClickScreening.h"

#include "ClickNumbers.h"
#include "FilterRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qarn::offline
{
using clicks::msToSamples;
using clicks::roundToInt;

namespace
{
using Index = std::int64_t; // positions derived from settings may lie far outside the channel

// A voice's pitch lies between these, for the voiced-context test.
constexpr double lowestPitchHz = 70.0;
constexpr double highestPitchHz = 500.0;

// The onset test compares the level of onsetSpan seconds before the click
// (ending onsetGap before it) with as much after it (starting onsetGap after
// it), and looks for voicing in voicedSpan seconds starting voicedLead after it.
constexpr double onsetGap = 0.03;
constexpr double onsetSpan = 0.06;
constexpr double voicedLead = 0.005;
constexpr double voicedSpan = 0.05;

// The bands the screening reads besides the analysis band: where a voice's
// fundamental and first formant lie, and the low-mid band that dominates the
// core of a plosive's onset.
constexpr double lowBandLowHz = 70.0, lowBandHighHz = 1000.0;
constexpr double midBandLowHz = 200.0, midBandHighHz = 1000.0;

// A half-open range clipped to [0, n).
struct Span
{
    int begin, end;
    // Never negative, so a reversed span counts as empty.
    int size() const { return std::max (0, end - begin); }
};

// Clamps both ends into [0, n] and keeps end at or after begin: clip (-50, 20, 100) gives {0, 20},
// and clip (150, 200, 100) gives the empty {100, 100}.
Span clip (Index begin, Index end, int n)
{
    const auto b = (int) std::clamp<Index> (begin, 0, n);
    const auto e = (int) std::clamp<Index> (end, 0, n);
    return { b, std::max (b, e) };
}

double rawMeanSquare (const float* raw, Span s)
{
    double sum = 0.0;
    for (int i = s.begin; i < s.end; ++i)
        sum += (double) raw[i] * raw[i];
    // An empty span yields 0 rather than dividing by zero.
    return s.size() > 0 ? sum / s.size() : 0.0;
}

// The 1e-30 keeps the log finite on silence: powerDb (0) is -300 dB.
double powerDb (double meanSquare) { return 10.0 * std::log10 (meanSquare + 1e-30); }

double powerRatioDb (double numerator, double denominator)
{
    // Both terms carry 1e-30, so two silent windows give a ratio of 0 dB rather than NaN.
    return 10.0 * std::log10 ((numerator + 1e-30) / (denominator + 1e-30));
}

// One side (before or after a click) of the voiced-context test.
struct ContextSide
{
    Span shortWindow, longWindow;
};

// Before the click, both windows end `gap` samples ahead of s and reach back; after it, both start
// `gap` samples past e. The short and long windows share that inner edge.
ContextSide contextSide (bool before, Index s, Index e, Index gap, Index shortLen, Index longLen, int n)
{
    if (before)
        return { clip (s - gap - shortLen, s - gap, n), clip (s - gap - longLen, s - gap, n) };
    return { clip (e + gap, e + gap + shortLen, n), clip (e + gap, e + gap + longLen, n) };
}

struct VoicedGeometry
{
    int shortLen, longLen, gap;
};

VoicedGeometry voicedGeometry (double fs, const ClickSettings& settings)
{
    // The short window is at least 16 samples, and the long one at least as long as the short.
    const int shortLen = std::max (16, msToSamples (settings.voicedShortMs, fs));
    return { shortLen, std::max (shortLen, msToSamples (settings.voicedLongMs, fs)),
             std::max (0, msToSamples (settings.voicedGapMs, fs)) };
}

ContextSide contextSide (bool before, Index s, Index e, const VoicedGeometry& g, int n)
{
    return contextSide (before, s, e, g.gap, g.shortLen, g.longLen, n);
}

/** Where the onset test looks for voicing after the click, in the low band. */
Span onsetVoicedSpan (const ClickRecord& click, double fs, int n)
{
    // Looks after the end of the click region, not its core; at 48 kHz the lead is 240 samples and
    // the span 2400.
    const Index end = (Index) click.start + click.length;
    const Index lead = roundToInt (fs * voicedLead);
    return clip (end + lead, end + lead + roundToInt (fs * voicedSpan), n);
}

Span coreSpan (const ClickRecord& click, int n)
{
    return clip (click.coreStart, (Index) click.coreStart + click.coreLength, n);
}

// Inclusive range; callers must pass first <= last, both inside env.
double maxOver (const std::vector<float>& env, Index first, Index last)
{
    float m = env[(size_t) first];
    for (Index j = first + 1; j <= last; ++j)
        m = std::max (m, env[(size_t) j]);
    return m;
}
} // namespace

bool isVoicedContext (const BandExcerpts& low, const BandExcerpts& band, int s, int e, double fs,
                      const ClickSettings& settings)
{
    // Without a usable low band (empty, or not the same length as the analysis band), the answer
    // is "voiced".
    if (low.empty() || low.signalLength() != band.signalLength())
        return true;

    const int n = low.signalLength();
    const auto g = voicedGeometry (fs, settings);
    // At 48 kHz the lags run from floor (48000 / 500) = 96 to ceil (48000 / 70) = 686 samples.
    const int minLag = std::max (2, clicks::floorToInt (fs / highestPitchHz));
    const int maxLag = clicks::ceilToInt (fs / lowestPitchHz);

    bool examined = false;
    for (const bool before : { true, false })
    {
        const auto side = contextSide (before, s, e, g, n);
        const auto& sw = side.shortWindow;
        const auto& lw = side.longWindow;
        // A side whose short window keeps under half its length (near a channel edge) is skipped
        // and does not count as examined.
        if (sw.size() < g.shortLen / 2)
            continue;
        if (low.periodicity (sw.begin, sw.end, minLag, maxLag) >= settings.voicedPeriodicity)
            return true;
        if (lw.size() >= g.longLen / 2
            && low.periodicity (lw.begin, lw.end, minLag, maxLag) >= settings.voicedPeriodicity)
            return true;
        // The side counts as examined only once both periodicity tests have failed; the band-ratio
        // test comes last.
        examined = true;
        if (powerRatioDb (low.meanSquare (sw.begin, sw.end), band.meanSquare (sw.begin, sw.end))
            >= settings.voicedLowBandDb)
            return true;
    }
    // True when neither side had enough signal to decide.
    return ! examined;
}

void rejectTrains (std::vector<ClickCandidate>& candidates, double fs, const ClickSettings& settings)
{
    // Bounds in samples; hi is kept at least 0.1 ms above the minimum spacing, so the range never
    // collapses.
    const double lo = std::max (0.1, (double) settings.trainMinSpacingMs) * 0.001 * fs;
    const double hi = std::max (settings.trainMinSpacingMs + 0.1, (double) settings.trainMaxSpacingMs) * 0.001 * fs;
    const double ratio = 1.0 + std::max (0.0, (double) settings.trainSpread);
    const int last = (int) candidates.size() - 1;

    auto spacing = [&] (int j)
    { return (double) candidates[(size_t) j + 1].peakSample - candidates[(size_t) j].peakSample; };

    for (int i = 0; i < last;)
    {
        // Extend the run while every spacing is in range and the spacings stay
        // within `ratio` of each other: a regular train, like glottal pulses.
        int j = i;
        double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
        while (j < last)
        {
            const double d = spacing (j);
            // Each new spacing must stay within ratio of the run's smallest and largest so far.
            // With ratio 1.2 and spacings 400 and 440, a next spacing of 500 breaks the run, since
            // 500 > 400 * 1.2 = 480.
            if (d < lo || d > hi || std::max (largest, d) > std::min (smallest, d) * ratio)
                break;
            smallest = std::min (smallest, d);
            largest = std::max (largest, d);
            ++j;
        }

        // j - i + 1 is the number of candidates in the run. A short run advances i by only one, so
        // a qualifying run starting inside it can still be found.
        if (j - i + 1 < settings.trainMinCount)
        {
            ++i;
            continue;
        }
        // With voicedContextForTrain on, members whose context is not voiced stay unrejected,
        // though the scan still moves past the whole run.
        for (int m = i; m <= j; ++m)
            if (! settings.voicedContextForTrain || candidates[(size_t) m].voicedContext)
                candidates[(size_t) m].rejected = true;
        i = j + 1;
    }
}

bool failsQuietBefore (const float* raw, int numSamples, const ClickRecord& click, double fs,
                       const ClickSettings& settings)
{
    // Windows step back from the click start, one window length at a time, while they stay within
    // span. Those clipped by the channel start are used only if at least half a window remains.
    const Index win = std::max (1, msToSamples (settings.quietWindowMs, fs));
    const Index span = std::max (win, (Index) msToSamples (settings.quietSpanMs, fs));
    const Index start = click.start;

    bool counted = false;
    double quietest = std::numeric_limits<double>::infinity();
    for (Index pos = start; pos - win >= start - span; pos -= win)
    {
        const Index first = std::max<Index> (0, pos - win);
        const Index end = std::min<Index> (pos, numSamples);
        if (end - first < win / 2)
            continue;
        const double level = powerDb (rawMeanSquare (raw, clip (first, end, numSamples)));
        counted = true;
        if (level < quietest)
            quietest = level;
    }
    // With no window measured, the level counts as -1000 dB, so the test fails for any floorDb
    // above that.
    return (counted ? quietest : -1000.0) < settings.floorDb;
}

double clickContrastDb (const std::vector<float>& fine, int hop, const ClickRecord& click, double fs,
                        const ClickSettings& settings)
{
    const Index count = (Index) fine.size();
    if (count == 0 || hop < 1)
        return 0.0;
    // Fine-envelope frames a ... b cover the click region, with b never before a. The
    // neighbourhood is at least one frame away, and outer at least two frames beyond inner.
    const Index a = std::clamp<Index> (click.start / hop, 0, count - 1);
    const Index b = std::max (a, std::min<Index> (((Index) click.start + click.length - 1) / hop, count - 1));
    const Index inner = std::max (1, roundToInt (settings.contrastInnerMs * 0.001 * fs / hop));
    const Index outer = std::max (inner + 2, (Index) roundToInt (settings.contrastOuterMs * 0.001 * fs / hop));

    // The peak is clamped to zero or more; the neighbourhood starts from 0, and a side that is out
    // of range adds nothing.
    const double peak = std::max (0.0, maxOver (fine, a, b));
    const Index leftFirst = std::max<Index> (0, a - outer), leftLast = std::min (a - inner, count - 1);
    const Index rightFirst = std::max<Index> (0, b + inner), rightLast = std::min (b + outer, count - 1);
    const bool hasLeft = leftFirst <= leftLast, hasRight = rightFirst <= rightLast;
    if (! hasLeft && ! hasRight)
        return 0.0;

    double neighbourhood = 0.0;
    if (hasLeft)
        neighbourhood = maxOver (fine, leftFirst, leftLast);
    if (hasRight)
        neighbourhood = std::max (neighbourhood, maxOver (fine, rightFirst, rightLast));
    return powerRatioDb (peak, neighbourhood);
}

bool failsOnset (const ClickSignals& signals, const ClickRecord& click, const ClickSettings& settings)
{
    const int n = signals.numSamples;
    const double fs = signals.fs;
    // At 48 kHz the gap is 1440 samples and each window 2880.
    const Index gap = roundToInt (fs * onsetGap), len = roundToInt (fs * onsetSpan);
    const Index start = click.start, end = start + click.length;

    const Span before = clip (start - gap - len, start - gap, n);
    const Span after = clip (end + gap, end + gap + len, n);
    // Without half a window on both sides, the test does not fail.
    if (before.size() < len / 2 || after.size() < len / 2)
        return false;
    const double rise = powerDb (rawMeanSquare (signals.raw, after)) - powerDb (rawMeanSquare (signals.raw, before));
    // Written as a negation so that a NaN rise (non-finite raw samples) does not fail.
    if (! (rise >= settings.onsetRiseDb))
        return false;

    // A louder passage that follows the burst: voiced (periodic at a pitch of
    // onsetLowHz ... onsetHighHz) or a burst whose core is all low-mid energy
    // is the start of speech, not damage.
    const Span voiced = onsetVoicedSpan (click, fs, n);
    // Settings below 1 Hz are raised to 1 Hz so the lag division stays bounded.
    const int minLag = std::max (2, clicks::floorToInt (fs / std::max (1.0f, settings.onsetHighHz)));
    const int maxLag = clicks::ceilToInt (fs / std::max (1.0f, settings.onsetLowHz));
    if (signals.low.periodicity (voiced.begin, voiced.end, minLag, maxLag) >= settings.onsetPeriodicity)
        return true;

    const Span core = coreSpan (click, n);
    const double ratio =
        powerRatioDb (signals.band->meanSquare (core.begin, core.end), signals.mid.meanSquare (core.begin, core.end));
    // Fails when the core's analysis-band energy is no more than onsetBandRatioDb above its
    // 200-1000 Hz energy.
    return ratio <= settings.onsetBandRatioDb;
}

namespace
{
// The per-candidate tests in order; the first one that fails rejects.
bool failsCandidateTests (const ClickCandidate& c, const ClickSignals& s, const ClickSettings& settings)
{
    const auto& r = c.record;
    // The tests short-circuit in this order; the contrast test applies only to candidates whose
    // context is voiced.
    if (settings.quietBeforeCheck && failsQuietBefore (s.raw, s.numSamples, r, s.fs, settings))
        return true;
    if (settings.contrastCheck && c.voicedContext
        && clickContrastDb (*s.fine, s.fineHop, r, s.fs, settings) < settings.contrastMinDb)
        return true;
    return settings.onsetCheck && failsOnset (s, r, settings);
}
} // namespace

namespace
{
bool runsVoicedContext (const ClickSettings& settings)
{
    // The voiced-context flag is computed only when an enabled rule reads it.
    return (settings.voicedContextForContrast && settings.contrastCheck)
           || (settings.voicedContextForTrain && settings.trainCheck);
}
} // namespace

bool screeningReadsLowBand (const ClickSettings& settings)
{
    return settings.onsetCheck || runsVoicedContext (settings);
}

BandExcerpts screeningLowBand (const float* raw, int numSamples, double fs)
{
    return BandExcerpts::filtered (raw, numSamples, fs, lowBandLowHz, lowBandHighHz);
}

void screenCandidates (std::vector<ClickCandidate>& candidates, ClickSignals& signals, const ClickSettings& settings)
{
    if (candidates.empty())
        return;

    const bool runVoiced = runsVoicedContext (settings);
    // The low and mid bands are read only around the candidates; the blocks
    // there are made again as they are read, so neither band is held whole.
    const int n = signals.numSamples;
    // A low band the caller set already is kept; the mid band is rebuilt on every call that runs
    // the onset test.
    if (signals.low.empty() && screeningReadsLowBand (settings))
        signals.low = screeningLowBand (signals.raw, n, signals.fs);
    if (settings.onsetCheck)
        signals.mid = BandExcerpts::filtered (signals.raw, n, signals.fs, midBandLowHz, midBandHighHz);

    // When this step does not run, voicedContext keeps its default of true, so the contrast test
    // then covers every candidate.
    if (runVoiced)
        for (auto& c : candidates)
            c.voicedContext = isVoicedContext (signals.low, *signals.band, c.record.start,
                                               c.record.start + c.record.length, signals.fs, settings);

    // A trainMinCount of 2 or less switches train rejection off.
    if (settings.trainCheck && settings.trainMinCount > 2)
        rejectTrains (candidates, signals.fs, settings);

    for (auto& c : candidates)
        if (! c.rejected)
            c.rejected = failsCandidateTests (c, signals, settings);
}

} // namespace qarn::offline
