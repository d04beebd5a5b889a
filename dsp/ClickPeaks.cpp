#include "ClickPeaks.h"

#include "ClickNumbers.h"
#include "FilterRoutines.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{
using clicks::roundToInt;

namespace
{
// Medians need this many frames on a side before they say anything about the
// surroundings.
constexpr int minContextFrames = 4;

// Frames at or below this energy are treated as silence.
constexpr float silentEnergy = 1e-20f;

// Mean of the squared periodic Hann window: turns a level into a frame energy.
constexpr double hannPowerMean = 0.375;

// Envelope frames, in seconds: the coarse one that scores (256 samples every
// 32 at 48 kHz) and the fine one that measures (96 every 16).
constexpr double coarseFrame = 0.005333333333333333, coarseHop = 0.0006666666666666666;
constexpr double fineFrame = 0.002, fineHop = 0.000333;
// A frame's surroundings for its context median: from contextGuard to
// contextOuter away on either side, so the burst itself stays out.
constexpr double contextGuard = 0.008, contextOuter = 0.045;
// The fine envelope's peak is sought this far around the coarse peak.
constexpr double peakSearch = 0.003;
// No click region or core reaches further than this from its peak.
constexpr double regionReach = 0.06;

float floorEnergy (int frameLength, float floorDb)
{
    const double amplitude = std::pow (10.0, floorDb / 20.0);
    return (float) (std::max (1, frameLength) * amplitude * amplitude * hannPowerMean);
}

// The larger of the left and right context medians, at least `floor`; empty
// when neither side had enough frames.
std::optional<float> contextLevel (const MedianResult<float>& left, const MedianResult<float>& right, float floor)
{
    if (! left.valid && ! right.valid)
        return std::nullopt;
    return std::max (floor, std::max (left.value, right.value));
}

// Context level of frame i from the upper medians of the frames guard ... outer
// away on either side.
std::optional<float> contextLevel (const std::vector<float>& env, int i, int guard, int outer, float floor,
                                   std::vector<float>& scratch)
{
    return contextLevel (upperMedian (env, i - outer, i - guard, minContextFrames, scratch),
                         upperMedian (env, i + guard, i + outer, minContextFrames, scratch), floor);
}

// Energy of the fine envelope above the local background; 0 outside it.
struct Excess
{
    const std::vector<float>& env;
    double background;

    int count() const { return (int) env.size(); }
    double operator() (int j) const
    {
        if (j < 0 || j >= count())
            return 0.0;
        return std::max (0.0, (double) env[(size_t) j] - background);
    }
    double amplitude (int j) const { return std::sqrt ((*this) (j)); }
};

// Frame of the largest excess within r of k; k keeps a tie, otherwise the
// earliest maximum wins.
int strongestFrame (const Excess& e, int k, int r)
{
    int best = k;
    double bestValue = e (k);
    for (int j = std::max (0, k - r); j <= std::min (k + r, e.count() - 1); ++j)
        if (e (j) > bestValue)
        {
            best = j;
            bestValue = e (j);
        }
    return best;
}

// Where a burst's excess falls below `level`, in frames: the first frame
// still at or above it, and both edges interpolated to the crossings.
struct Extent
{
    int first;
    double leftEdge, rightEdge;
};

double fraction (double level, double below, double above)
{
    return std::clamp ((level - below) / (above - below), 0.0, 1.0);
}

Extent extentAt (const Excess& e, int q, double level, int maxFrames)
{
    int a = q;
    while (a > 0 && q - a < maxFrames && e (a - 1) >= level)
        --a;
    int b = q;
    while (b < e.count() - 1 && b - q < maxFrames && e (b + 1) >= level)
        ++b;

    Extent x { a, (double) a, (double) b };
    if (a >= 1 && e (a - 1) < e (a))
        x.leftEdge = (a - 1) + fraction (level, e (a - 1), e (a));
    if (b < e.count() - 1 && e (b + 1) < e (b))
        x.rightEdge = (b + 1) - fraction (level, e (b + 1), e (b));
    return x;
}

// Fractional frame where the amplitude rising into frame j crosses `level`.
double crossingBefore (const Excess& e, int j, double level)
{
    if (j > 0 && e.amplitude (j) > e.amplitude (j - 1))
        return (j - 1) + fraction (level, e.amplitude (j - 1), e.amplitude (j));
    return j;
}

// 10 % to 90 % amplitude rise into the peak q, in frames, searched no further
// left than the region's first frame.
double riseFrames (const Excess& e, int q, double peakExcess, int regionFirst)
{
    const double lo = 0.1 * std::sqrt (peakExcess);
    const double hi = 0.9 * std::sqrt (peakExcess);
    int u = q;
    while (u > regionFirst && e.amplitude (u - 1) >= lo)
        --u;
    int v = u;
    while (v < q && e.amplitude (v) < hi)
        ++v;
    return std::max (0.0, crossingBefore (e, v, hi) - crossingBefore (e, u, lo));
}

void setRange (std::int32_t& start, std::int32_t& length, const Extent& x, int hop, int numSamples)
{
    start = std::max (0, roundToInt (hop * x.leftEdge));
    length = std::max (1, std::min (roundToInt (hop * x.rightEdge) + 1, numSamples) - start);
}

double framesToMs (double frames, int hop, double fs) { return frames * hop * 1000.0 / fs; }
} // namespace

ClickFrameGeometry clickFrameGeometry (double fs, float floorDb)
{
    ClickFrameGeometry g;
    g.length1 = std::max (8, roundToInt (fs * coarseFrame));
    g.hop1 = std::max (1, roundToInt (fs * coarseHop));
    g.length2 = std::max (4, roundToInt (fs * fineFrame));
    g.hop2 = std::max (1, roundToInt (fs * fineHop));
    g.guard1 = std::max (1, roundToInt (fs * contextGuard / g.hop1));
    g.outer1 = std::max (g.guard1 + 4, roundToInt (fs * contextOuter / g.hop1));
    g.guard2 = std::max (1, roundToInt (fs * contextGuard / g.hop2));
    g.outer2 = std::max (g.guard2 + 4, roundToInt (fs * contextOuter / g.hop2));
    g.floor1 = floorEnergy (g.length1, floorDb);
    g.floor2 = floorEnergy (g.length2, floorDb);
    return g;
}

std::vector<float> frameScores (std::vector<float> coarse, const ClickFrameGeometry& g)
{
    // The right context of frame i is the left context of frame i + guard1 +
    // outer1, so every context window's median is selected once, in order
    // (indexed by the window's first frame + outer1), and kept only until
    // its second use. Each score takes its frame's place in `coarse`: frame
    // j - lag is scored after window j, and no window from j on reads frames
    // below j - outer1.
    const int count = (int) coarse.size();
    const int span = g.outer1 - g.guard1;
    const int lag = g.guard1 + g.outer1;
    SlidingUpperMedian windowMedians (coarse, -g.outer1, span + 1, minContextFrames);
    std::vector<MedianResult<float>> recent ((size_t) lag + 1); // windows j - lag ... j

    for (int j = 0; j < count + lag; ++j)
    {
        const auto& right = recent[(size_t) (j % (lag + 1))] = windowMedians.next();
        const int i = j - lag;
        if (i < 0)
            continue;
        const float energy = coarse[(size_t) i];
        float score = -1000.0f;
        if (! (energy <= silentEnergy))
        {
            const auto& left = recent[(size_t) (i % (lag + 1))];
            if (const auto background = contextLevel (left, right, g.floor1))
                score = 10.0f * std::log10 (energy / std::max (silentEnergy, *background));
        }
        coarse[(size_t) i] = score;
    }
    return coarse;
}

std::vector<int> pickPeaks (const std::vector<float>& scores, float thresholdDb)
{
    std::vector<int> peaks;
    const int count = (int) scores.size();
    for (int i = 0; i < count;)
    {
        if (! (scores[(size_t) i] >= thresholdDb))
        {
            ++i;
            continue;
        }
        int best = i;
        for (; i < count && scores[(size_t) i] >= thresholdDb; ++i)
            if (scores[(size_t) i] > scores[(size_t) best])
                best = i;
        peaks.push_back (best);
    }
    return peaks;
}

std::vector<int> mergePeaks (const std::vector<int>& peaks, const std::vector<float>& scores, int separation)
{
    std::vector<int> kept;
    for (const int peak : peaks)
    {
        if (kept.empty() || peak - kept.back() > separation)
            kept.push_back (peak);
        else if (scores[(size_t) peak] > scores[(size_t) kept.back()])
            kept.back() = peak;
    }
    return kept;
}

int mergeSeparation (double fs, int hop1, const ClickSettings& settings)
{
    return std::max (1, roundToInt (settings.mergeMs * 0.001 * fs / hop1));
}

double periodicityAtPeak (const BandExcerpts& band, int centre, double fs, const ClickSettings& settings)
{
    const int n = band.signalLength();
    const int window = std::max (16, clicks::msToSamples (settings.periodicWindowMs, fs));
    if (n < window)
        return 0.0;
    const int minLag = std::max (2, clicks::floorToInt (fs / std::max (1.0f, settings.periodicHighHz)));
    const int maxLag = std::min (clicks::ceilToInt (fs / std::max (1.0f, settings.periodicLowHz)), window / 2);
    if (minLag >= maxLag)
        return 0.0;

    // The measure of `periodicity`, but with the lags bounded by half the
    // fixed window alone (no minimum length in smallest lags).
    const int begin = std::clamp (centre - window / 2, 0, n - window);
    const double* x = band.stretch (begin, begin + window);
    double mean = 0.0;
    for (int k = 0; k < window; ++k)
        mean += x[k];
    mean /= window;

    // energyBefore[m] = sum of y[k]^2 for k < m gives both energy terms of a
    // lag from two look-ups.
    std::vector<double> y ((size_t) window);
    std::vector<double> energyBefore ((size_t) window + 1, 0.0);
    for (int k = 0; k < window; ++k)
    {
        y[(size_t) k] = x[k] - mean;
        energyBefore[(size_t) k + 1] = energyBefore[(size_t) k] + y[(size_t) k] * y[(size_t) k];
    }

    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const int overlap = window - lag;
        double cross = 0.0;
        for (int k = 0; k < overlap; ++k)
            cross += y[(size_t) k] * y[(size_t) (k + lag)];
        const double head = energyBefore[(size_t) overlap];
        const double tail = energyBefore[(size_t) window] - energyBefore[(size_t) lag];
        const double denominator = std::sqrt (head * tail);
        if (denominator > 1e-30)
            best = std::max (best, cross / denominator);
    }
    return best;
}

std::optional<ClickCandidate> refinePeak (int peakFrame, float scoreDb, const std::vector<float>& fine,
                                          const BandExcerpts& band, const ClickFrameGeometry& g, double fs,
                                          const ClickSettings& settings, std::vector<float>& scratch)
{
    const int count = (int) fine.size();
    const int k = std::clamp (roundToInt ((double) g.hop1 * peakFrame / g.hop2), 0, count - 1);
    const auto background = contextLevel (fine, k, g.guard2, g.outer2, g.floor2, scratch);
    if (! background)
        return std::nullopt;

    const Excess excess { fine, (double) *background };
    const int q = strongestFrame (excess, k, std::max (1, roundToInt (fs * peakSearch / g.hop2)));
    const double peakExcess = excess (q);
    if (peakExcess <= (double) silentEnergy)
        return std::nullopt;

    // A click region is where the excess stays within 20 dB of its peak; the
    // core, within coreLevelDb.
    const int reach = std::max (2, roundToInt (fs * regionReach / g.hop2));
    const Extent region = extentAt (excess, q, 0.01 * peakExcess, reach);
    const double coreLevel = peakExcess * std::pow (10.0, -0.1 * std::max (0.5f, settings.coreLevelDb));
    const Extent core = extentAt (excess, q, coreLevel, reach);

    const double widthMs = framesToMs (region.rightEdge - region.leftEdge, g.hop2, fs);
    const double riseMs = framesToMs (riseFrames (excess, q, peakExcess, region.first), g.hop2, fs);
    if (widthMs > settings.maxWidthMs || riseMs > settings.maxRiseMs)
        return std::nullopt;

    const int peakSample = q * g.hop2;
    if (settings.periodicCheck && periodicityAtPeak (band, peakSample, fs, settings) >= settings.periodicMax)
        return std::nullopt;

    ClickCandidate c;
    const int n = band.signalLength();
    setRange (c.record.start, c.record.length, region, g.hop2, n);
    setRange (c.record.coreStart, c.record.coreLength, core, g.hop2, n);
    c.record.scoreDb = scoreDb;
    c.record.widthMs = (float) widthMs;
    c.record.riseMs = (float) riseMs;
    c.peakSample = peakSample;
    return c;
}

} // namespace qarn::offline
