#include "ClickRepair.h"

#include "ClickNumbers.h"
#include "ClickSolvers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace qarn::offline
{
using clicks::msToSamples;

namespace
{
using Index = std::int64_t; // record fields plus padding may exceed the int range

struct Gap
{
    Index begin, end;
};

// Half-open stretch of context samples on one side of a gap.
struct Segment
{
    int begin, end;
    int size() const { return end - begin; }
};

int modelOrder (const ClickSettings& settings) { return std::clamp<int> (settings.arOrder, 8, 128); }

// Autocorrelation r[0..p] summed over the context segments separately, so no
// product reaches across the gap (whose samples are damaged). Also the largest
// magnitude seen, to judge whether a solution is plausible.
std::vector<double> contextAutocorrelation (const float* x, const Segment (&segments)[2], int p, double& maxAbs)
{
    std::vector<double> r ((size_t) p + 1, 0.0);
    maxAbs = 0.0;
    for (const auto& seg : segments)
    {
        for (int j = seg.begin; j < seg.end; ++j)
        {
            maxAbs = std::max (maxAbs, (double) std::abs (x[j]));
            const int lags = std::min (p, seg.end - 1 - j);
            for (int i = 0; i <= lags; ++i)
                r[(size_t) i] += (double) x[j] * x[j + i];
        }
    }
    return r;
}

// c[d] = sum a[i] a[i + d]: how strongly two samples d apart are coupled in the
// total squared prediction error.
std::vector<double> filterAutocorrelation (const std::vector<double>& a)
{
    const int p = (int) a.size() - 1;
    std::vector<double> c ((size_t) p + 1, 0.0);
    for (int d = 0; d <= p; ++d)
        for (int i = 0; i + d <= p; ++i)
            c[(size_t) d] += a[(size_t) i] * a[(size_t) (i + d)];
    return c;
}

// The normal equations' matrix for the n gap samples: Toeplitz in c, with a
// tiny diagonal load so that rounding cannot make it indefinite.
BandMatrix gapSystem (const std::vector<double>& c, int n)
{
    const int p = (int) c.size() - 1;
    BandMatrix m (n, std::min (n - 1, p));
    for (int i = 0; i < n; ++i)
        for (int d = 0; d <= m.bandwidth() && i + d < n; ++d)
            m.at (i, d) = c[(size_t) d];
    for (int i = 0; i < n; ++i)
        m.at (i, 0) += 1e-9 * c[0];
    return m;
}

// Right-hand side: the known samples within p of each gap sample, pulled
// through the same coupling.
std::vector<double> knownSampleTerms (const float* x, int numSamples, int f, int g, const std::vector<double>& c)
{
    const int p = (int) c.size() - 1;
    std::vector<double> rhs ((size_t) (g - f), 0.0);
    for (int q = f; q < g; ++q)
    {
        double sum = 0.0;
        for (int o = std::max (0, q - p); o <= std::min (q + p, numSamples - 1); ++o)
            if (o < f || o >= g)
                sum += c[(size_t) std::abs (o - q)] * x[o];
        rhs[(size_t) (q - f)] = -sum;
    }
    return rhs;
}

bool plausible (const std::vector<double>& s, double maxAbs)
{
    const double limit = 8.0 * std::max (1e-9, maxAbs);
    return std::all_of (s.begin(), s.end(), [limit] (double v) { return std::isfinite (v) && std::abs (v) <= limit; });
}

// Raised-cosine ramps over the first `fadeIn` and last `fadeOut` samples, so
// the interpolation joins the untouched samples without a step.
void blendIn (float* x, int f, const std::vector<double>& s, int fadeIn, int fadeOut)
{
    const int n = (int) s.size();
    for (int j = 0; j < n; ++j)
    {
        double w = 1.0;
        if (j < fadeIn)
            w = 0.5 * (1.0 - std::cos ((j + 0.5) * std::numbers::pi / fadeIn));
        else if (j >= n - fadeOut)
            w = 0.5 * (1.0 - std::cos ((n - j - 0.5) * std::numbers::pi / fadeOut));
        x[f + j] = (float) (w * s[(size_t) j] + (1.0 - w) * x[f + j]);
    }
}

std::vector<Gap> mergedGaps (const std::vector<ClickRecord>& clicks, int numSamples, Index pad)
{
    std::vector<Gap> gaps;
    gaps.reserve (clicks.size());
    for (const auto& c : clicks)
    {
        // The core is what is damaged; the wider region only marks where the
        // burst's energy tails off.
        const bool useCore = c.coreLength >= 1;
        const Index s = useCore ? c.coreStart : c.start;
        const Index len = useCore ? c.coreLength : c.length;
        const Gap gap { std::max<Index> (0, s - pad), std::min<Index> (s + len + pad, numSamples) };
        if (gap.begin < gap.end)
            gaps.push_back (gap);
    }
    std::sort (gaps.begin(), gaps.end(),
               [] (const Gap& a, const Gap& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });

    std::vector<Gap> merged;
    merged.reserve (gaps.size());
    for (const auto& gap : gaps)
    {
        if (merged.empty() || merged.back().end < gap.begin)
            merged.push_back (gap);
        else
            merged.back().end = std::max (merged.back().end, gap.end);
    }
    return merged;
}

double sumOfSquares (const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

// Only a repair that makes the gap much louder than it was is suspicious: the
// model has then run away and put in something worse than the click. A large
// drop is what a good repair of a loud click looks like -- in a pause the gap
// holds little but the click, so taking it out lowers the energy by as much as
// the click stood above the background, often 30 dB or more.
bool energyChangeAcceptable (const std::vector<float>& before, const float* after, const ClickSettings& settings)
{
    if (! (settings.maxEnergyChangeDb > 0.0f))
        return true;
    const int n = (int) before.size();
    const double change =
        10.0 * std::log10 ((1e-30 + sumOfSquares (after, n)) / (sumOfSquares (before.data(), n) + 1e-30));
    return std::isfinite (change) && change <= settings.maxEnergyChangeDb;
}
} // namespace

bool interpolateGap (float* samples, int numSamples, int begin, int end, double sampleRate,
                     const ClickSettings& settings)
{
    const int f = begin, g = end;
    if (samples == nullptr || begin < 0 || end > numSamples || end - begin < 1)
        return false;
    const int n = g - f;

    const int p = modelOrder (settings);
    const Index ctx = std::max (4 * p, msToSamples (settings.contextMs, sampleRate));
    const Segment context[2] = { { (int) std::max<Index> (0, f - ctx), f },
                                 { g, (int) std::min<Index> ((Index) g + ctx, numSamples) } };
    if (context[0].size() + context[1].size() < 2 * p + 2)
        return false;

    double maxAbs = 0.0;
    auto r = contextAutocorrelation (samples, context, p, maxAbs);
    if (! (r[0] > 0.0) || ! std::isfinite (r[0]))
        return false;
    r[0] *= 1.000001; // a whisper of white noise keeps the recursion well away from |k| = 1

    std::vector<double> a;
    if (! levinsonDurbin (r, a))
        return false;

    // The gap samples minimise the total squared prediction error of every
    // position whose filter reaches into the gap.
    const auto c = filterAutocorrelation (a);
    auto system = gapSystem (c, n);
    auto solution = knownSampleTerms (samples, numSamples, f, g, c);
    if (! choleskyFactorBand (system))
        return false;
    choleskySolveBand (system, solution);
    if (! plausible (solution, maxAbs))
        return false;

    // A gap that reaches the channel's first or last sample gets no ramp on
    // that side: there is nothing to join, and since the padding was cut off
    // there, the samples a ramp would keep are the damaged ones themselves.
    const int fade = std::min (n / 2, std::max (0, msToSamples (settings.fadeMs, sampleRate)));
    blendIn (samples, f, solution, f > 0 ? fade : 0, g < numSamples ? fade : 0);
    return true;
}

int repairClicks (float* samples, int numSamples, const std::vector<ClickRecord>& clicks, double sampleRate,
                  const ClickSettings& settings)
{
    if (samples == nullptr || numSamples < 1 || clicks.empty() || ! (sampleRate > 0.0))
        return 0;

    const Index pad = std::max (0, msToSamples (settings.padMs, sampleRate));
    const Index maxGap = std::max (1, msToSamples (settings.maxGapMs, sampleRate));

    // Gaps go in ascending order, so a gap's left context already holds the
    // repair of the gap before it.
    int repaired = 0;
    std::vector<float> before;
    for (const auto& gap : mergedGaps (clicks, numSamples, pad))
    {
        if (gap.end - gap.begin > maxGap)
            continue;
        const int b = (int) gap.begin, e = (int) gap.end;
        before.assign (samples + b, samples + e);
        if (! interpolateGap (samples, numSamples, b, e, sampleRate, settings))
            continue;
        if (energyChangeAcceptable (before, samples + b, settings))
            ++repaired;
        else
            std::copy (before.begin(), before.end(), samples + b);
    }
    return repaired;
}

} // namespace qarn::offline
