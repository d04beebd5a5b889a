#include "ClickDetection.h"

#include "ClickNumbers.h"
#include "ClickPeaks.h"
#include "ClickScreening.h"
#include "FilterRoutines.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{
namespace
{
// Fewer frames than this in either envelope leave no room for a context median.
constexpr int minFrames = 8;

// Under this many seconds there is not enough surrounding signal to judge a
// burst against.
constexpr double shortestChannel = 0.09;

bool analysable (const float* samples, int numSamples, double sampleRate)
{
    if (samples == nullptr || numSamples <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return false;
    return numSamples >= clicks::roundToInt (sampleRate * shortestChannel);
}

std::vector<ClickCandidate> measurePeaks (const std::vector<int>& peaks, const std::vector<float>& scores,
                                          const std::vector<float>& fine, const BandExcerpts& band,
                                          const ClickFrameGeometry& g, double fs, const ClickSettings& settings)
{
    std::vector<ClickCandidate> candidates;
    candidates.reserve (peaks.size()); // no more than the peaks, and no doubled capacity
    std::vector<float> scratch;
    for (const int p : peaks)
        if (auto c = refinePeak (p, scores[(size_t) p], fine, band, g, fs, settings, scratch))
            candidates.push_back (*c);
    return candidates;
}
} // namespace

std::vector<ClickRecord> detectClicks (const float* samples, int numSamples, double sampleRate,
                                       const ClickSettings& settings)
{
    if (! analysable (samples, numSamples, sampleRate))
        return {};

    const double fs = sampleRate;
    const auto g = clickFrameGeometry (fs, settings.floorDb);

    // Clicks carry most of their energy above the voice's fundamental and
    // first formant, so they are sought in the analysis band only. The band is
    // read whole once, for the energy envelopes, block by block as the filter
    // finishes the blocks; afterwards only around peaks and candidates, where
    // its blocks are made again from the filter's kept states. The low band
    // that the screening reads runs its first pass alongside.
    BandExcerpts low;
    if (screeningReadsLowBand (settings))
        low = screeningLowBand (samples, numSamples, fs);
    BiquadSections sections;
    designBandSections (fs, settings.bandLowHz, settings.bandHighHz, 4, sections);
    ZeroPhaseBlockFilter bandFilter (samples, numSamples, std::move (sections), 0);
    FrameEnergiesFromEnd coarseFrames (numSamples, g.length1, g.hop1), fineFrames (numSamples, g.length2, g.hop2);
    bandFilter.sweep (
        std::max (coarseFrames.overlap(), fineFrames.overlap()),
        [&] (int begin, int end, const double* values)
        {
            coarseFrames.add (begin, end, values);
            fineFrames.add (begin, end, values);
        },
        low.blockFilter());
    const BandExcerpts band (std::move (bandFilter));

    auto fine = fineFrames.take();
    auto coarse = coarseFrames.take();
    if ((int) coarse.size() < minFrames || (int) fine.size() < minFrames)
        return {};
    std::vector<ClickCandidate> candidates;
    {
        // The scores are done with once the candidates carry theirs.
        const auto scores = frameScores (std::move (coarse), g);
        const auto peaks =
            mergePeaks (pickPeaks (scores, settings.thresholdDb), scores, mergeSeparation (fs, g.hop1, settings));
        candidates = measurePeaks (peaks, scores, fine, band, g, fs, settings);
    }

    ClickSignals signals;
    signals.raw = samples;
    signals.numSamples = numSamples;
    signals.fs = fs;
    signals.band = &band;
    signals.fine = &fine;
    signals.fineHop = g.hop2;
    signals.low = std::move (low);
    screenCandidates (candidates, signals, settings);
    signals.fine = nullptr;
    std::vector<float>().swap (fine);

    std::vector<ClickRecord> found;
    found.reserve ((size_t) std::count_if (candidates.begin(), candidates.end(),
                                           [] (const ClickCandidate& c) { return ! c.rejected; }));
    for (const auto& c : candidates)
        if (! c.rejected)
            found.push_back (c.record);
    return found;
}

} // namespace qarn::offline
