#include "PopRepair.h"

#include "FilterRoutines.h"
#include "PopAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qarn::offline
{
namespace
{
struct MaskGeometry
{
    long long fade, pad, minLength; // samples
};

MaskGeometry maskGeometry (const PopConfig& config, const PopSettings& settings)
{
    return { std::max (1, msToSamples (settings.repairFadeMs, config.fs)),
             std::max (0, msToSamples (settings.repairPadMs, config.fs)),
             std::max (1, msToSamples (settings.minRepairMs, config.fs)) };
}

/** Where one record's mask lies: full weight over [a, b), ramps of `fade`
    samples on either side, all of it clipped to the channel as [first, end). */
struct RecordMask
{
    long long first, end, a, b, fade;
};

RecordMask recordMask (const PopRecord& r, const MaskGeometry& g, long long numSamples)
{
    long long s = r.start, e = static_cast<long long> (r.start) + r.length;
    if (r.length < g.minLength)
    {
        // Too short a repair would leave the pop's slow tails; centre the
        // shortest allowed region on it instead.
        s = (s + e) / 2 - g.minLength / 2;
        e = s + g.minLength;
    }
    const long long a = s - g.pad, b = e + g.pad;
    return { std::max (0LL, a - g.fade), std::min (b + g.fade, numSamples), a, b, g.fade };
}

// Rising half of a raised cosine over `fade` samples for j < a, flat over
// [a, b), falling over `fade` samples from b.
double rampWeight (long long j, long long a, long long b, long long fade)
{
    const auto phase = [fade] (long long steps) { return static_cast<double> (steps) * std::numbers::pi / fade; };
    if (j < a)
        return 0.5 * (1.0 - std::cos (phase (j - a + fade)));
    if (j < b)
        return 1.0;
    return 0.5 * (1.0 + std::cos (phase (j - b)));
}

// Raises the weights of the samples [from, from + count), held at `weights`,
// to the record's mask where that is larger.
void addRecordToMask (const RecordMask& mask, float strength, long long from, long long count, float* weights)
{
    const long long first = std::max (mask.first, from), end = std::min (mask.end, from + count);
    for (long long j = first; j < end; ++j)
    {
        const float w = static_cast<float> (rampWeight (j, mask.a, mask.b, mask.fade)) * strength;
        auto& m = weights[j - from];
        m = std::max (m, w);
    }
}

bool overlapsChannel (const PopRecord& r, int numSamples)
{
    const long long end = static_cast<long long> (r.start) + r.length;
    return r.length > 0 && r.start < numSamples && end > 0;
}

/** The masks of the records that reach the channel, sorted by where they start. */
std::vector<RecordMask> recordMasks (const std::vector<PopRecord>& pops, const PopConfig& config,
                                     const PopSettings& settings)
{
    const auto geometry = maskGeometry (config, settings);
    std::vector<RecordMask> masks;
    for (const auto& r : pops)
        if (overlapsChannel (r, config.numSamples))
            masks.push_back (recordMask (r, geometry, config.numSamples));
    std::stable_sort (masks.begin(), masks.end(),
                      [] (const RecordMask& x, const RecordMask& y) { return x.first < y.first; });
    return masks;
}

/** The records' masks over a block of the channel, [from, from + count):
    the records that may reach it are found by where they start, since none is
    longer than `longest`. */
void maskOverBlock (const std::vector<RecordMask>& masks, long long longest, float strength, long long from,
                    long long count, float* weights)
{
    std::fill (weights, weights + count, 0.0f);
    const auto startsBefore = [&masks] (long long position)
    {
        return std::lower_bound (masks.begin(), masks.end(), position,
                                 [] (const RecordMask& m, long long p) { return m.first < p; });
    };
    for (auto m = startsBefore (from - longest); m != startsBefore (from + count); ++m)
        addRecordToMask (*m, strength, from, count, weights);
}

bool anyPositiveWeight (const std::vector<RecordMask>& masks, float strength)
{
    std::vector<float> weights;
    for (const auto& m : masks)
    {
        weights.resize ((size_t) std::max (0LL, m.end - m.first));
        std::fill (weights.begin(), weights.end(), 0.0f);
        addRecordToMask (m, strength, m.first, (long long) weights.size(), weights.data());
        if (std::any_of (weights.begin(), weights.end(), [] (float w) { return w > 0.0f; }))
            return true;
    }
    return false;
}
} // namespace

PopMask popRepairMask (const std::vector<PopRecord>& pops, const PopConfig& config, const PopSettings& settings)
{
    const auto masks = recordMasks (pops, config, settings);
    PopMask mask;
    mask.weights.assign ((size_t) std::max (0, config.numSamples), 0.0f);
    for (const auto& m : masks)
        addRecordToMask (m, config.strength, 0, (long long) mask.weights.size(), mask.weights.data());
    mask.applied = static_cast<int> (masks.size());
    return mask;
}

int repairPops (float* samples, int numSamples, double sampleRate, const std::vector<PopRecord>& pops,
                const PopSettings& settings)
{
    if (pops.empty())
        return 0;
    const auto config = validatePopSettings (samples, numSamples, sampleRate, settings, true);
    if (! config.valid)
        return 0;

    const auto masks = recordMasks (pops, config, settings);
    if (masks.empty() || ! anyPositiveWeight (masks, config.strength))
        return 0;

    // The high-passed channel is made block by block from the end and blended
    // into each block as soon as that block is done (which the block filter
    // allows: nothing still to come reads a finished block), over the blocks
    // from the first mask on. Neither the high-passed channel nor the mask is
    // ever held whole.
    long long longest = 0;
    for (const auto& m : masks)
        longest = std::max (longest, m.end - m.first);
    BiquadSections sections;
    designButterworth (config.fs, config.cutHz, config.cutOrder, true, sections);
    std::vector<float> weights;
    zeroPhaseFilterBlocks (
        samples, numSamples, sections, settlingSamples (config.fs, config.cutHz), (int) masks.front().first,
        [&] (int from, int to, const double* highPassed)
        {
            weights.resize ((size_t) (to - from));
            maskOverBlock (masks, longest, config.strength, from, to - from, weights.data());
            for (int c = from; c < to; ++c)
            {
                const double weight = weights[(size_t) (c - from)];
                if (! (weight > 0.0))
                    continue;
                const double original = std::isfinite (samples[c]) ? static_cast<double> (samples[c]) : 0.0;
                const double blended = (1.0 - weight) * original + weight * highPassed[c - from];
                samples[c] = std::isfinite (blended) ? static_cast<float> (blended) : 0.0f;
            }
        });
    return static_cast<int> (masks.size());
}

} // namespace qarn::offline
