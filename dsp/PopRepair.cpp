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

/** The mask over the stretches of the channel that some record's mask
    covers: overlapping masks join into one stretch, and the weights of all
    stretches lie one after another in `weights`. */
struct SparseMask
{
    std::vector<SampleRange> ranges;
    std::vector<float> weights;
};

SparseMask sparseMask (const std::vector<RecordMask>& masks, float strength)
{
    SparseMask sparse;
    std::vector<size_t> firstMaskOf; // the first record mask of each range
    for (size_t k = 0; k < masks.size(); ++k)
    {
        const auto& m = masks[k];
        if (m.first >= m.end)
            continue;
        if (! sparse.ranges.empty() && m.first <= sparse.ranges.back().end)
        {
            auto& last = sparse.ranges.back();
            last.end = std::max (last.end, static_cast<int> (m.end));
            continue;
        }
        sparse.ranges.push_back ({ static_cast<int> (m.first), static_cast<int> (m.end) });
        firstMaskOf.push_back (k);
    }

    size_t total = 0;
    for (const auto& r : sparse.ranges)
        total += (size_t) (r.end - r.begin);
    sparse.weights.assign (total, 0.0f);

    // Every record mask falls inside exactly one range, the ranges in the
    // order of the (sorted) masks.
    size_t offset = 0, k = 0;
    for (size_t r = 0; r < sparse.ranges.size(); ++r)
    {
        const auto range = sparse.ranges[r];
        const size_t lastMask = r + 1 < sparse.ranges.size() ? firstMaskOf[r + 1] : masks.size();
        for (; k < lastMask; ++k)
            addRecordToMask (masks[k], strength, range.begin, range.end - range.begin, sparse.weights.data() + offset);
        offset += (size_t) (range.end - range.begin);
    }
    return sparse;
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
    const auto mask = sparseMask (masks, config.strength);
    const auto& m = mask.weights;
    if (masks.empty() || std::none_of (m.begin(), m.end(), [] (float w) { return w > 0.0f; }))
        return 0;

    // The high-passed channel is read only under the masks, so only those
    // stretches of it are made; every one is computed before any sample
    // changes.
    BiquadSections sections;
    designButterworth (config.fs, config.cutHz, config.cutOrder, true, sections);
    const auto highPassed =
        zeroPhaseFilterExcerpts (samples, numSamples, sections, settlingSamples (config.fs, config.cutHz), mask.ranges);
    size_t at = 0;
    for (const auto& range : mask.ranges)
    {
        for (int c = range.begin; c < range.end; ++c, ++at)
        {
            const double weight = m[at];
            if (! (weight > 0.0))
                continue;
            const double original = std::isfinite (samples[c]) ? static_cast<double> (samples[c]) : 0.0;
            const double blended = (1.0 - weight) * original + weight * highPassed[at];
            samples[c] = std::isfinite (blended) ? static_cast<float> (blended) : 0.0f;
        }
    }
    return static_cast<int> (masks.size());
}

} // namespace qarn::offline
