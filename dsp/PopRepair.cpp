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

void addRecordToMask (const PopRecord& r, const MaskGeometry& g, float strength, std::vector<float>& weights)
{
    const long long n = static_cast<long long> (weights.size());
    long long s = r.start, e = static_cast<long long> (r.start) + r.length;
    if (r.length < g.minLength)
    {
        // Too short a repair would leave the pop's slow tails; centre the
        // shortest allowed region on it instead.
        s = (s + e) / 2 - g.minLength / 2;
        e = s + g.minLength;
    }
    const long long a = s - g.pad, b = e + g.pad;

    const long long first = std::max (0LL, a - g.fade), end = std::min (b + g.fade, n);
    for (long long j = first; j < end; ++j)
    {
        const float w = static_cast<float> (rampWeight (j, a, b, g.fade)) * strength;
        auto& m = weights[(size_t) j];
        m = std::max (m, w);
    }
}

bool overlapsChannel (const PopRecord& r, int numSamples)
{
    const long long end = static_cast<long long> (r.start) + r.length;
    return r.length > 0 && r.start < numSamples && end > 0;
}

std::vector<double> highPassedCopy (const float* samples, const PopConfig& config)
{
    BiquadSections sections;
    designButterworth (config.fs, config.cutHz, config.cutOrder, true, sections);
    auto y = finiteSamples (samples, config.numSamples);
    zeroPhaseFilter (y, sections, settlingSamples (config.fs, config.cutHz));
    return y;
}
} // namespace

PopMask popRepairMask (const std::vector<PopRecord>& pops, const PopConfig& config, const PopSettings& settings)
{
    const MaskGeometry geometry { std::max (1, msToSamples (settings.repairFadeMs, config.fs)),
                                  std::max (0, msToSamples (settings.repairPadMs, config.fs)),
                                  std::max (1, msToSamples (settings.minRepairMs, config.fs)) };
    PopMask mask;
    mask.weights.assign ((size_t) std::max (0, config.numSamples), 0.0f);
    for (const auto& r : pops)
    {
        if (! overlapsChannel (r, config.numSamples))
            continue;
        addRecordToMask (r, geometry, config.strength, mask.weights);
        ++mask.applied;
    }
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

    const auto mask = popRepairMask (pops, config, settings);
    const auto& m = mask.weights;
    if (mask.applied == 0 || std::none_of (m.begin(), m.end(), [] (float w) { return w > 0.0f; }))
        return 0;

    const auto highPassed = highPassedCopy (samples, config);
    for (int c = 0; c < numSamples; ++c)
    {
        const double weight = m[(size_t) c];
        if (! (weight > 0.0))
            continue;
        const double original = std::isfinite (samples[c]) ? static_cast<double> (samples[c]) : 0.0;
        const double blended = (1.0 - weight) * original + weight * highPassed[(size_t) c];
        samples[c] = std::isfinite (blended) ? static_cast<float> (blended) : 0.0f;
    }
    return mask.applied;
}

} // namespace qarn::offline
