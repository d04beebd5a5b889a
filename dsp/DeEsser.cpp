#include "DeEsser.h"

#include "AnalysisGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qarn::offline
{
namespace
{
// Beyond this the frame sizes stop fitting the plan's integers.
constexpr double maxFrameSamples = 1 << 24;

struct Band
{
    double low, high;
};

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// 20 ms frames at a quarter-frame hop, transformed at the next power of two.
bool planFraming (DeEssPlan& plan, int length, double rate)
{
    if (rate * 0.02 > maxFrameSamples)
        return false;
    plan.hopSize = (std::int32_t) (std::max (64L, std::lround (rate * 0.02)) / 4);
    plan.frameLength = 4 * plan.hopSize;
    plan.fftSize = nextPowerOfTwo (plan.frameLength);
    plan.numBins = plan.fftSize / 2 + 1;
    plan.leadPad = plan.frameLength - plan.hopSize;

    const long long frames = ((long long) length - 1 + plan.frameLength) / plan.hopSize;
    const long long padded = (frames - 1) * plan.hopSize + plan.frameLength;
    if (padded > std::numeric_limits<std::int32_t>::max())
        return false;
    plan.length = length;
    plan.numFrames = (std::int32_t) frames;
    plan.paddedLength = (std::int32_t) padded;
    plan.window = sqrtHannWindow (plan.frameLength);
    return true;
}

// Full weight inside the band, raised-cosine fades of width `taper` at its edges.
std::vector<float> bandWeights (const Band& band, double taper, double binHz, int numBins)
{
    std::vector<float> weights ((size_t) numBins, 0.0f);
    for (int j = 0; j < numBins; ++j)
    {
        const double f = j * binHz;
        double w = 0.0;
        if (f > band.low && f < band.high)
        {
            w = 1.0;
            if (taper > 0.0 && f < band.low + taper)
                w = 0.5 * (1.0 - std::cos (std::numbers::pi * (f - band.low) / taper));
            else if (taper > 0.0 && f > band.high - taper)
                w = 0.5 * (1.0 - std::cos (std::numbers::pi * (band.high - f) / taper));
        }
        weights[(size_t) j] = (float) w;
    }
    return weights;
}

// Bins whose frequency lies in [low, high): sets first and last, returns the
// reciprocal of their count (0 when there are none).
double binRange (const Band& band, double binHz, int numBins, std::int32_t& first, std::int32_t& last)
{
    first = (std::int32_t) std::max (0.0, std::ceil (band.low / binHz));
    last = (std::int32_t) std::min ((double) numBins - 1, std::floor ((band.high - 1e-9) / binHz));
    return last < first ? 0.0 : 1.0 / (last - first + 1);
}

// One-pole smoothing coefficient per hop for a time constant in ms; 1 (no
// smoothing) for a time constant that is not finite and positive.
float smoothingCoefficient (double hopSeconds, float timeMs)
{
    if (! (std::isfinite (timeMs) && timeMs > 0.0f))
        return 1.0f;
    return (float) (1.0 - std::exp (-hopSeconds / (timeMs * 0.001)));
}

double bandPower (const Complex* spectrum, int first, int last)
{
    double sum = 0.0;
    for (int l = first; l <= last; ++l)
        sum += spectrum[l].real() * spectrum[l].real() + spectrum[l].imag() * spectrum[l].imag();
    return sum;
}

// How far (in dB) this frame's sibilance band asks to be lowered: the compressed
// excess of its mean bin power over the reference band's, up to the maximum.
float targetReduction (const DeEssPlan& plan, const Complex* spectrum, float thresholdDb)
{
    const double high = bandPower (spectrum, plan.bandFirstBin, plan.bandLastBin);
    const double reference = bandPower (spectrum, plan.refFirstBin, plan.refLastBin);
    if (! (high > plan.energyThreshold && reference > 0.0))
        return 0.0f;
    const double excess = 10.0 * std::log10 ((plan.bandBinScale * high) / (plan.refBinScale * reference)) - thresholdDb;
    if (! (excess > 0.0))
        return 0.0f;
    return (float) std::min ((double) plan.maxReductionDb, plan.slope * excess);
}

// Attack while the reduction grows, release while it shrinks; tiny remainders
// end at 0 so that quiet stretches are left untouched.
float smoothReduction (const DeEssPlan& plan, float reduction, float target)
{
    const float c = target > reduction ? plan.attackCoef : plan.releaseCoef;
    const float next = reduction + (target - reduction) * c;
    return next < 0.001f ? 0.0f : next;
}

void attenuateBand (const DeEssPlan& plan, Complex* spectrum, float reductionDb)
{
    const double nepersPerDb = -std::numbers::ln10 / 20.0;
    for (int l = plan.bandFirstBin; l <= plan.bandLastBin; ++l)
    {
        const float u = plan.bandWeights[(size_t) l];
        if (u > 0.0f)
        {
            const auto g = (float) std::exp ((double) u * reductionDb * nepersPerDb);
            spectrum[l] = { spectrum[l].real() * g, spectrum[l].imag() * g };
        }
    }
}

// Frame k of the channel, read straight from it: a long channel is never copied.
void readFrame (const DeEssPlan& plan, const float* samples, int frame, std::vector<float>& into)
{
    readGridFrame (samples, plan.length, plan.leadPad, (long long) frame * plan.hopSize, into.data(), plan.frameLength);
}

// The first frame that the detection gives a reduction, or numFrames.
int firstReducedFrame (const DeEssPlan& plan, const float* samples, float thresholdDb, FrameTransform& transform,
                       std::vector<float>& frame)
{
    float reduction = 0.0f;
    for (int k = 0; k < plan.numFrames; ++k)
    {
        readFrame (plan, samples, k, frame);
        analyseFrame (plan.window, frame.data(), transform);
        reduction = smoothReduction (plan, reduction, targetReduction (plan, transform.spectrum.data(), thresholdDb));
        if (reduction > 0.0f)
            return k;
    }
    return plan.numFrames;
}

} // namespace

DeEssPlan planDeEss (int length, double sampleRate, const DeEssSettings& settings)
{
    DeEssPlan plan;
    if (length < 1 || ! std::isfinite (sampleRate) || sampleRate <= 0.0 || ! (settings.amount > 0.0f))
        return plan;

    const double nyquist = sampleRate / 2.0;
    const Band band { settings.bandLowHz, std::min (nyquist, (double) settings.bandHighHz) };
    const Band reference { std::max (0.0, (double) settings.refBandLowHz),
                           std::min (nyquist, (double) settings.refBandHighHz) };
    if (! (band.high > band.low && band.low >= 0.0) || ! (reference.high > reference.low))
        return plan;
    if (! planFraming (plan, length, sampleRate))
        return plan;

    const double binHz = sampleRate / plan.fftSize;
    const double taper = std::min (0.5 * (band.high - band.low), std::max (0.0, (double) settings.taperHz));
    plan.bandWeights = bandWeights (band, taper, binHz, plan.numBins);
    if (std::none_of (plan.bandWeights.begin(), plan.bandWeights.end(), [] (float w) { return w > 0.0f; }))
        return plan;

    plan.bandBinScale = binRange (band, binHz, plan.numBins, plan.bandFirstBin, plan.bandLastBin);
    plan.refBinScale = binRange (reference, binHz, plan.numBins, plan.refFirstBin, plan.refLastBin);
    if (plan.bandLastBin < plan.bandFirstBin || plan.refLastBin < plan.refFirstBin)
        return plan;

    // energyScale times a band's power sum approximates the mean square of the
    // band-limited signal, so floorDb reads as a level relative to full scale.
    plan.energyScale = 4.0 / ((double) plan.fftSize * plan.frameLength);
    plan.energyThreshold = (float) (std::pow (10.0, settings.floorDb / 10.0) / plan.energyScale);

    const double hopSeconds = plan.hopSize / sampleRate;
    plan.attackCoef = smoothingCoefficient (hopSeconds, settings.attackMs);
    plan.releaseCoef = smoothingCoefficient (hopSeconds, settings.releaseMs);

    const float ratio = std::isfinite (settings.ratio) ? settings.ratio : 1.0f;
    plan.slope = 1.0f - 1.0f / std::max (1.0f, ratio);
    plan.maxReductionDb = std::max (0.0f, settings.amount);
    plan.valid = plan.slope > 0.0f && plan.maxReductionDb > 0.0f;
    return plan;
}

void deEss (float* samples, int length, double sampleRate, const DeEssSettings& settings)
{
    if (samples == nullptr || length < 1)
        return;
    const auto plan = planDeEss (length, sampleRate, settings);
    if (! plan.valid)
        return;

    FrameTransform transform (plan.fftSize);
    std::vector<float> frame ((size_t) plan.frameLength);

    // Detection alone until the first frame that needs a reduction: a channel
    // without sibilance costs one forward transform per frame and stays as it was.
    const int firstReduced = firstReducedFrame (plan, samples, settings.thresholdDb, transform, frame);
    if (firstReduced == plan.numFrames)
        return;

    // From there on each frame is analysed once, for its reduction and its
    // resynthesis together; the frames before it are resynthesised unchanged.
    // The reduction state entering the first reduced frame is 0. The result
    // goes straight back into the channel: each frame's final stretch ends
    // where the next frame starts reading.
    SlidingOverlapAdd overlapAdd (plan.frameLength, plan.hopSize, plan.leadPad, samples, length);
    float reduction = 0.0f;
    for (int k = 0; k < plan.numFrames; ++k)
    {
        readFrame (plan, samples, k, frame);
        analyseFrame (plan.window, frame.data(), transform);
        if (k >= firstReduced)
        {
            reduction = smoothReduction (plan, reduction,
                                         targetReduction (plan, transform.spectrum.data(), settings.thresholdDb));
            if (reduction > 0.0f)
                attenuateBand (plan, transform.spectrum.data(), reduction);
        }
        overlapAdd.add (plan.window, transform, k);
    }
    overlapAdd.finish (plan.numFrames - 1);
    for (int n = 0; n < length; ++n)
        samples[n] = std::isfinite (samples[n]) ? samples[n] : 0.0f;
}

} // namespace qarn::offline
