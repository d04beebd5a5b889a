#include "PopEvents.h"

#include "FilterRoutines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace qarn::offline
{

std::vector<int> envelopePeaks (const std::vector<double>& env, int halfWindow)
{
    // For every value, the nearest earlier value at least as high and the
    // nearest later value strictly higher (two monotonic-stack passes). A peak
    // is a value whose rivals on both sides lie beyond the window.
    const int n = static_cast<int> (env.size());
    std::vector<int> previousRival ((size_t) n, -1), nextRival ((size_t) n, n), stack;
    stack.reserve ((size_t) n);

    for (int u = 0; u < n; ++u)
    {
        while (! stack.empty() && env[(size_t) stack.back()] < env[(size_t) u])
            stack.pop_back();
        previousRival[(size_t) u] = stack.empty() ? -1 : stack.back();
        stack.push_back (u);
    }
    stack.clear();
    for (int u = n - 1; u >= 0; --u)
    {
        while (! stack.empty() && env[(size_t) stack.back()] <= env[(size_t) u])
            stack.pop_back();
        nextRival[(size_t) u] = stack.empty() ? n : stack.back();
        stack.push_back (u);
    }

    std::vector<int> peaks;
    for (int u = 0; u < n; ++u)
    {
        const int before = previousRival[(size_t) u], after = nextRival[(size_t) u];
        const bool clearBefore = before < 0 || u - before > halfWindow;
        const bool clearAfter = after >= n || after - u > halfWindow;
        if (env[(size_t) u] > 0.0 && clearBefore && clearAfter)
            peaks.push_back (u);
    }
    return peaks;
}

//==============================================================================
namespace
{
struct EventGeometry
{
    int medianGap;   // 60 ms: the surroundings start this far from the peak
    int medianReach; // 300 ms: and end this far from it
    int spanReach;   // half of maxSpanMs
};

double prominenceOf (const std::vector<double>& env, int u, const EventGeometry& g, std::vector<double>& scratch)
{
    const auto before = upperMedian (env, u - g.medianReach, u - g.medianGap, 4, scratch);
    const auto after = upperMedian (env, u + g.medianGap, u + g.medianReach, 4, scratch);
    const double background = std::max (before.value, after.value);
    if (! before.valid || ! after.valid || ! (background > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10 ((env[(size_t) u] + 1e-30) / (background + 1e-30));
}

// The stretch around peak u where the envelope stays above 10 % of the peak,
// and the 10-90 % rise on its left side.
PopEvent eventAround (const std::vector<double>& env, int u, int reach)
{
    const int n = static_cast<int> (env.size());
    const double p = env[(size_t) u];

    PopEvent e;
    e.peak = u;
    e.left = u;
    while (e.left > 0 && u - e.left < reach && env[(size_t) (e.left - 1)] > 0.1 * p)
        --e.left;
    e.right = u;
    while (e.right < n - 1 && e.right - u < reach && env[(size_t) (e.right + 1)] > 0.1 * p)
        ++e.right;

    auto stepLeftWhileAtLeast = [&] (double level)
    {
        int pos = u;
        while (pos > e.left && env[(size_t) (pos - 1)] >= level)
            --pos;
        return pos;
    };
    e.riseStart = e.riseEnd = u;
    if (e.left < u)
    {
        e.riseEnd = stepLeftWhileAtLeast (0.9 * p);
        e.riseStart = stepLeftWhileAtLeast (0.1 * p);
    }
    e.riseMid = e.riseStart + (e.riseEnd - e.riseStart) / 2;
    return e;
}
} // namespace

std::vector<PopEvent> envelopeEvents (const PopEnvelope& env, const PopSettings& settings)
{
    const auto& values = env.values;
    const int halfWindow = std::max (1, msToSamples (settings.peakWindowMs, env.rate));
    const int gap = std::max (1, msToSamples (60.0, env.rate));
    const EventGeometry geometry { gap, std::max (gap + 4, msToSamples (300.0, env.rate)),
                                   std::max (1, msToSamples (settings.maxSpanMs * 0.5, env.rate)) };

    std::vector<PopEvent> events;
    std::vector<double> scratch;
    for (const int u : envelopePeaks (values, halfWindow))
    {
        const double prominence = prominenceOf (values, u, geometry, scratch);
        if (! (prominence >= settings.minProminenceDb))
            continue;
        auto event = eventAround (values, u, geometry.spanReach);
        event.prominenceDb = prominence;
        events.push_back (event);
    }
    return events;
}

//==============================================================================
namespace
{
int toSignalSample (long long envelopeIndex, const PopEnvelope& env, int numSamples)
{
    return static_cast<int> (std::clamp<long long> (envelopeIndex * env.decimation, 0, numSamples - 1));
}

// Near the shared edge of the two bands the strongest bins of both can belong
// to one component; the ratio says nothing then, so such an event is kept.
bool concentratedInPopBand (const ShortTimeSpectrum::Peak& pop, const ShortTimeSpectrum::Peak& ref, double ratioDb,
                            double minRatioDb)
{
    const bool sameComponent = pop.frequencyHz >= 0.0 && ref.frequencyHz >= 0.0
                               && std::abs (ref.frequencyHz - pop.frequencyHz) < 33.333333333333336;
    return sameComponent || ratioDb >= minRatioDb;
}
} // namespace

void keepLowFrequencyEvents (std::vector<PopEvent>& events, const float* samples, const PopEnvelope& env,
                             const PopConfig& config, const PopSettings& settings)
{
    ShortTimeSpectrum spectrum (config.fs);
    auto failsTest = [&] (PopEvent& e)
    {
        spectrum.spectrumAt (samples, config.numSamples, toSignalSample (e.riseMid, env, config.numSamples));

        const double centroid = spectrum.centroid (10.0, 400.0);
        if (! (centroid >= 0.0 && centroid <= settings.maxCentroidHz))
            return true;

        const auto pop = spectrum.bandPeak (config.popBandLowHz, config.popBandHighHz);
        const auto ref = spectrum.bandPeak (config.refBandLowHz, config.refBandHighHz);
        if (! (pop.power > 0.0))
            return true;
        const double ratio = 10.0 * std::log10 ((pop.power + 1e-30) / (ref.power + 1e-30));
        if (! concentratedInPopBand (pop, ref, ratio, settings.minBandRatioDb))
            return true;

        e.centroidHz = centroid;
        e.bandRatioDb = ratio;
        return false;
    };
    std::erase_if (events, failsTest);
}

//==============================================================================
namespace
{
struct LeadInGeometry
{
    int window, gap, minLag, maxLag, subWindow; // samples
};

LeadInGeometry leadInGeometry (double fs)
{
    return { std::max (16, msToSamples (50.0, fs)), std::max (0, msToSamples (30.0, fs)),
             std::max (2, static_cast<int> (std::floor (fs / 500.0))), static_cast<int> (std::ceil (fs / 70.0)),
             std::max (1, msToSamples (10.0, fs)) };
}

int toRangeBound (long long sample)
{
    // The routines clip ranges to the signal themselves; this only keeps far
    // out-of-range bounds representable.
    return static_cast<int> (std::clamp<long long> (sample, -1, INT_MAX));
}

/** The stretch [begin, begin + length) of a filtered channel, which is all the
    measurements of one event read. Reads are given in channel samples and
    clipped to the stretch; since the stretch covers everything they ask for
    within the channel, that is the clipping to the channel itself. */
struct Excerpt
{
    const double* values;
    int begin, length;

    double meanSquare (int from, int to) const
    {
        return qarn::offline::meanSquare (values, length, from - begin, to - begin);
    }
    double periodicity (int from, int to, int minLag, int maxLag) const
    {
        return qarn::offline::periodicity (values, length, from - begin, to - begin, minLag, maxLag);
    }
};

// Mean square of the loudest of the consecutive sub-windows covering [from, to).
double loudestWindow (const Excerpt& x, int from, int to, int subWindow)
{
    double loudest = 0.0;
    for (long long start = from; start < to; start += subWindow)
    {
        const auto end = std::min<long long> (start + subWindow, to);
        loudest = std::max (loudest, x.meanSquare (static_cast<int> (start), static_cast<int> (end)));
    }
    return loudest;
}

struct LeadIn
{
    double periodicity = 0.0;
    double levelDb = 0.0; // lead-in level relative to the loudest part of the event
};

// The 50 ms before the event, ending 30 ms before it so that the event's own
// onset stays out: from there to the event's end is what measureLeadIn reads.
SampleRange leadInAndEvent (int eventStart, int eventEnd, const LeadInGeometry& g, int numSamples)
{
    const long long begin = static_cast<long long> (eventStart) - g.gap - g.window;
    return { static_cast<int> (std::max (0LL, begin)), std::min (eventEnd, numSamples) };
}

// The lead-in against the loudest 10 ms of the event, in [start, end), of a
// channel of n samples; `band` holds at least leadInAndEvent of it.
LeadIn measureLeadIn (const Excerpt& band, long long n, int eventStart, int eventEnd, const LeadInGeometry& g)
{
    const long long end = static_cast<long long> (eventStart) - g.gap, begin = end - g.window;
    const bool mostlyInside = std::min (n, end) - std::max (0LL, begin) >= g.window / 2;

    LeadIn lead;
    if (mostlyInside)
        lead.periodicity = band.periodicity (toRangeBound (begin), toRangeBound (end), g.minLag, g.maxLag);
    const double before = band.meanSquare (toRangeBound (begin), toRangeBound (end));
    const double loudest = loudestWindow (band, std::max (0, eventStart), eventEnd, g.subWindow);
    lead.levelDb = 10.0 * std::log10 ((before + 1e-30) / (loudest + 1e-30));
    return lead;
}

PopRecord makeRecord (const PopEvent& e, int eventStart, int eventEnd, double leadPeriodicity, const PopEnvelope& env,
                      const PopConfig& config)
{
    const int n = config.numSamples;
    PopRecord r;
    r.start = std::clamp (eventStart, 0, n - 1);
    r.length = std::max (1, std::min (eventEnd - r.start, n - r.start));
    r.peakSample = toSignalSample (e.peak, env, n);
    r.prominenceDb = static_cast<float> (e.prominenceDb);
    r.centroidHz = static_cast<float> (e.centroidHz);
    r.bandRatioDb = static_cast<float> (e.bandRatioDb);
    r.precedingPeriodicity = static_cast<float> (leadPeriodicity);
    r.lengthMs = static_cast<float> (r.length * 1000.0 / config.fs);
    r.riseMs = static_cast<float> (std::max (0, e.riseEnd - e.riseStart) * 1000.0 / env.rate);
    return r;
}
} // namespace

std::vector<PopRecord> recordsWithoutVoicedLeadIn (const std::vector<PopEvent>& events, const float* samples,
                                                   const PopEnvelope& env, const PopConfig& config,
                                                   const PopSettings& settings)
{
    const auto geometry = leadInGeometry (config.fs);
    struct Stretch
    {
        int start, end; // the event, in channel samples
    };
    std::vector<Stretch> stretches;
    std::vector<SampleRange> ranges;
    for (const auto& e : events)
    {
        // Envelope indices map to input samples below numSamples, so both fit.
        const int start = toSignalSample (e.left, env, config.numSamples);
        const int end = static_cast<int> (std::min<long long> ((e.right + 1LL) * env.decimation, config.numSamples));
        stretches.push_back ({ start, end });
        ranges.push_back (leadInAndEvent (start, end, geometry, config.numSamples));
    }

    // The voice band is read only around the events, so only that much of it
    // is kept as the filter runs through the channel.
    const auto voiceBand = causalBandFilterExcerpts (samples, config.numSamples, config.fs, 70.0, 1000.0, 4, ranges);
    std::vector<PopRecord> records;
    size_t offset = 0;
    for (size_t k = 0; k < events.size(); ++k)
    {
        const auto& e = events[k];
        const auto [start, end] = stretches[k];
        const Excerpt band { voiceBand.data() + offset, ranges[k].begin, ranges[k].end - ranges[k].begin };
        offset += (size_t) band.length;
        const auto lead = measureLeadIn (band, config.numSamples, start, end, geometry);

        const bool continuesVoicedSound = lead.periodicity > settings.maxPrecedingPeriodicity && lead.levelDb >= -12.0;
        if (! continuesVoicedSound)
            records.push_back (makeRecord (e, start, end, lead.periodicity, env, config));
    }
    return records;
}

//==============================================================================
void sortAndMergePops (std::vector<PopRecord>& records, double fs)
{
    auto byStart = [] (const PopRecord& a, const PopRecord& b) { return a.start < b.start; };
    std::stable_sort (records.begin(), records.end(), byStart);

    std::vector<PopRecord> merged;
    merged.reserve (records.size());
    for (const auto& r : records)
    {
        if (merged.empty())
        {
            merged.push_back (r);
            continue;
        }
        auto& last = merged.back();
        const long long lastEnd = static_cast<long long> (last.start) + last.length;
        if (r.start >= lastEnd)
        {
            merged.push_back (r);
            continue;
        }

        const long long end = std::max (lastEnd, static_cast<long long> (r.start) + r.length);
        if (r.prominenceDb > last.prominenceDb)
        {
            const auto start = last.start;
            last = r;
            last.start = start;
        }
        last.length = static_cast<std::int32_t> (std::min<long long> (end - last.start, INT32_MAX));
        last.lengthMs = static_cast<float> (last.length * 1000.0 / fs);
    }
    records = std::move (merged);
}

} // namespace qarn::offline
