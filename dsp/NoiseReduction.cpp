#include "NoiseReduction.h"

#include "AnalysisGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace qarn::offline
{
namespace
{
constexpr float minSnr = 1e-6f;
constexpr float maxSnr = 1e6f;
// Far above anything a signal within full scale produces (about 1e19 against the
// smallest noise power), yet finite: see limitSnr.
constexpr float maxPrioriSnr = 1e30f;
constexpr int progressInterval = 64;

// A floor above 0 dB would amplify every noisy bin, so the floor stops at
// unity; an undefined (NaN) floor reduces nothing.
float gainFloor (float floorDb)
{
    if (std::isnan (floorDb))
        return 1.0f;
    return std::min (1.0f, std::pow (10.0f, floorDb / 20.0f));
}

// A factor of 1 would freeze the a-priori SNR at its first value for good.
float smoothingFactor (float smoothing)
{
    if (std::isnan (smoothing))
        return 0.0f;
    return std::clamp (smoothing, 0.0f, 0.999999f);
}

int backwardFrames (const DenoiseSettings& settings, int frames)
{
    if (! settings.backwardInit || settings.backwardInitFrames < 1)
        return 0;
    return std::min (frames, settings.backwardInitFrames);
}

// max and min written as plain selections, which the compiler turns into
// vector instructions (std::max and std::min, returning references, defeat the
// vectoriser here). atLeast (x, lo) is std::max (x, lo); atMost (x, hi) is
// std::min (x, hi).
float atLeast (float x, float lo) { return x < lo ? lo : x; }
float atMost (float x, float hi) { return x > hi ? hi : x; }

// Clamps an SNR to [minSnr, hi] with NaN landing on minSnr. A corrupt sample far
// beyond full scale can overflow a bin's power to infinity (and its spectrum to
// NaN); the recursion carries the clean power into the next frame, so without
// this one such frame would poison its bins for the rest of the channel. For
// finite SNRs within the bounds nothing changes.
float limitSnr (float x, float hi) { return x > minSnr ? (x < hi ? x : hi) : minSnr; }

float gainShape (float xi) { return xi / (1.0f + xi); }
float e1Argument (float nu, float gamma) { return atLeast (nu * gamma, minSnr); }

// The gain rule below runs for every bin of every frame, so it is written in
// single precision with nothing but arithmetic and selections, which the
// compiler turns into vector instructions. It uses the same approximations of
// E1 as exponentialIntegral, and agrees with nu * exp (E1 / 2) computed in
// double to a few parts in 10^7.

// e^x for |x| <= 0.35 by its Taylor series to x^7 (error below 1e-8).
[[gnu::always_inline]] inline float expNearZero (float x)
{
    return 1.0f
           + x
                 * (1.0f
                    + x
                          * (1.0f / 2.0f
                             + x
                                   * (1.0f / 6.0f
                                      + x * (1.0f / 24.0f + x * (1.0f / 120.0f + x * (1.0f / 720.0f + x / 5040.0f))))));
}

// Above this argument E1 (v) / 2 < 1e-10: the gain is nu to single precision.
constexpr float largestE1Argument = 20.0f;

// e^-x for 1 <= x <= largestE1Argument: 2^-n e^-r with r = x - n ln 2 within
// +-0.35 (ln 2 split in two so that n ln 2 is exact enough).
[[gnu::always_inline]] inline float expOfMinus (float x)
{
    constexpr float log2e = 1.44269504f;
    constexpr float ln2High = 0.693145752f; // ln 2 to 16 bits: n * ln2High is exact
    constexpr float ln2Low = 1.42860677e-6f;
    const int n = static_cast<int> (x * log2e + 0.5f);
    const float r = (x - static_cast<float> (n) * ln2High) - static_cast<float> (n) * ln2Low;
    const float twoToMinusN = std::bit_cast<float> ((127 - n) << 23);
    return expNearZero (-r) * twoToMinusN;
}

// nu * exp (E1 (v) / 2). Up to v = 1, E1 (v) = p (v) - ln v (Abramowitz and
// Stegun 5.1.53), so the gain is nu * e^(p/2) / sqrt (v), with p / 2 within
// -0.29 ... 0.11; above, E1 (v) = e^-v / v * a rational function (5.1.56),
// and E1 (v) / 2 stays below 0.11.
[[gnu::always_inline]] inline float lsaGain (float nu, float v)
{
    const float p =
        ((((0.00107857f * v - 0.00976004f) * v + 0.05519968f) * v - 0.24991055f) * v + 0.99999193f) * v - 0.57721566f;
    const float small = nu * expNearZero (0.5f * p) / std::sqrt (v);

    const float x = atMost (atLeast (v, 1.0f), largestE1Argument);
    const float e1 = (expOfMinus (x) / x) * (x * x + 2.334733f * x + 0.250621f) / (x * x + 3.330657f * x + 1.681534f);
    const float large = nu * expNearZero (0.5f * e1);
    return v <= 1.0f ? small : large;
}

// Every bin's noise power and the decision-directed history of one pass, plus
// the current frame's per-bin values. One set per call; each stage below is a
// separate loop over the bins so that all but the transcendental one vectorise.
struct BinWorkspace
{
    explicit BinWorkspace (const std::vector<float>& profilePower)
        : noisePower (analysis::numBins),
          cleanPower (analysis::numBins),
          power (analysis::numBins),
          gamma (analysis::numBins),
          xi (analysis::numBins),
          nu (analysis::numBins),
          v (analysis::numBins),
          gain (analysis::numBins)
    {
        for (size_t k = 0; k < noisePower.size(); ++k)
            noisePower[k] = std::max (1e-12f, profilePower[k]);
    }

    void startPass() { std::fill (cleanPower.begin(), cleanPower.end(), 0.0f); }

    std::vector<float> noisePower; // lambda
    std::vector<float> cleanPower; // estimated clean power of the previous frame of the pass
    std::vector<float> power, gamma, xi, nu, v, gain;
};

// Power and a-posteriori SNR of every bin. (Each stage is its own loop: fused
// with the next one, the clamps turn into branches that stop vectorisation.)
void posterioriSnrs (const Complex* spectrum, BinWorkspace& b)
{
    const float* s = reinterpret_cast<const float*> (spectrum);
    for (size_t k = 0; k < b.power.size(); ++k)
    {
        const float p = s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
        b.power[k] = p;
        b.gamma[k] = limitSnr (p / b.noisePower[k], maxSnr);
    }
}

// The a-priori SNR: the maximum-likelihood value in the first frame of a pass,
// which has nothing else to go on; later the decision-directed estimate, the
// previous frame's clean power weighted by alpha against that value.
void prioriSnrs (BinWorkspace& b, float alpha, bool firstFrame)
{
    if (firstFrame)
    {
        for (size_t k = 0; k < b.xi.size(); ++k)
            b.xi[k] = limitSnr (b.gamma[k] - 1.0f, maxPrioriSnr);
        return;
    }
    for (size_t k = 0; k < b.xi.size(); ++k)
    {
        const float mlXi = atLeast (b.gamma[k] - 1.0f, 0.0f);
        b.xi[k] = limitSnr (alpha * b.cleanPower[k] / b.noisePower[k] + (1.0f - alpha) * mlXi, maxPrioriSnr);
    }
}

void estimateSnrs (const Complex* spectrum, BinWorkspace& b, float alpha, bool firstFrame)
{
    posterioriSnrs (spectrum, b);
    prioriSnrs (b, alpha, firstFrame);
}

// The first frames of the forward pass have little history of their own, so
// they lean on the backward pass's estimate, less with every frame.
void blendWithBackward (BinWorkspace& b, const float* backwardXi, float forwardWeight)
{
    const float backwardWeight = 1.0f - forwardWeight;
    for (size_t k = 0; k < b.xi.size(); ++k)
        b.xi[k] = atLeast (backwardWeight * backwardXi[k] + forwardWeight * b.xi[k], minSnr);
}

void computeGains (BinWorkspace& b)
{
    for (size_t k = 0; k < b.xi.size(); ++k)
    {
        b.nu[k] = gainShape (b.xi[k]);
        b.v[k] = e1Argument (b.nu[k], b.gamma[k]);
    }
    for (size_t k = 0; k < b.xi.size(); ++k)
        b.gain[k] = lsaGain (b.nu[k], b.v[k]);
}

void applyGains (Complex* spectrum, BinWorkspace& b, float floor)
{
    float* s = reinterpret_cast<float*> (spectrum);
    for (size_t k = 0; k < b.gain.size(); ++k)
    {
        const float g = limitGain (b.gain[k], floor);
        const float re = s[2 * k] * g;
        const float im = s[2 * k + 1] * g;
        s[2 * k] = re;
        s[2 * k + 1] = im;
        b.cleanPower[k] = re * re + im * im;
    }
}

void keepCleanPower (BinWorkspace& b, float floor)
{
    for (size_t k = 0; k < b.gain.size(); ++k)
        b.gain[k] = limitGain (b.gain[k], floor);
    for (size_t k = 0; k < b.gain.size(); ++k)
        b.cleanPower[k] = b.gain[k] * b.gain[k] * b.power[k];
}

struct PassContext
{
    const std::vector<float>& window;
    const float* samples;
    int length;
    int frames;
    float alpha;
    float floor;
};

// Frame `frame` of the channel on the analysis grid, read straight from the
// channel: no padded copy of a long channel is ever made.
void readFrame (const PassContext& c, int frame, std::vector<float>& into)
{
    readGridFrame (c.samples, c.length, analysis::leadPad, (long long) frame * analysis::hopSize, into.data(),
                   analysis::frameLength);
}

// Runs the gain recursion from the last frame back to the first, changing
// nothing, and keeps the a-priori SNR of the first `keep` frames.
std::vector<float> backwardPriorSnrs (const PassContext& c, int keep, FrameTransform& transform, BinWorkspace& bins,
                                      std::vector<float>& frame)
{
    std::vector<float> stored ((size_t) keep * analysis::numBins);
    bins.startPass();
    for (int j = c.frames - 1; j >= 0; --j)
    {
        readFrame (c, j, frame);
        analyseFrame (c.window, frame.data(), transform);
        estimateSnrs (transform.spectrum.data(), bins, c.alpha, j == c.frames - 1);
        if (j < keep)
            std::copy (bins.xi.begin(), bins.xi.end(), stored.begin() + (std::ptrdiff_t) j * analysis::numBins);
        computeGains (bins);
        keepCleanPower (bins, c.floor);
    }
    return stored;
}

} // namespace

double exponentialIntegral (double v) noexcept
{
    if (v <= 1.0)
        return ((((0.00107857 * v - 0.00976004) * v + 0.05519968) * v - 0.24991055) * v + 0.99999193) * v - 0.57721566
               - std::log (v);
    return (std::exp (-v) / v) * (v * v + 2.334733 * v + 0.250621) / (v * v + 3.330657 * v + 1.681534);
}

float logSpectralAmplitudeGain (float xi, float gamma) noexcept
{
    const float nu = gainShape (xi);
    return lsaGain (nu, e1Argument (nu, gamma));
}

float limitGain (float gain, float floor) noexcept { return atMost (atLeast (gain, floor), 1.0f); }

namespace
{
// The noise reduction of `length` samples into `result`, which may be the
// samples themselves: each stretch of the result is written once the frames
// still to come start after it, and the backward pre-pass reads everything
// before anything is written.
void reduceNoiseInto (const std::vector<float>& window, const float* samples, int length, const NoiseProfile& profile,
                      const DenoiseSettings& settings, const ProgressCallback& progress, float* result)
{
    if (profile.power.size() != (size_t) analysis::numBins || window.size() != (size_t) analysis::frameLength)
    {
        std::fill (result, result + length, 0.0f);
        return;
    }

    const PassContext pass { window,
                             samples,
                             length,
                             analysis::frameCount (length),
                             smoothingFactor (settings.smoothing),
                             gainFloor (settings.floorDb) };
    FrameTransform transform (analysis::fftSize);
    BinWorkspace bins (profile.power);
    std::vector<float> frame ((size_t) analysis::frameLength);

    const int blended = backwardFrames (settings, pass.frames);
    const auto backwardXi =
        blended > 0 ? backwardPriorSnrs (pass, blended, transform, bins, frame) : std::vector<float> {};

    SlidingOverlapAdd overlapAdd (analysis::frameLength, analysis::hopSize, analysis::leadPad, result, length);
    bins.startPass();
    for (int j = 0; j < pass.frames; ++j)
    {
        readFrame (pass, j, frame);
        analyseFrame (window, frame.data(), transform);
        estimateSnrs (transform.spectrum.data(), bins, pass.alpha, j == 0);
        if (j < blended)
            blendWithBackward (bins, backwardXi.data() + (size_t) j * analysis::numBins, (float) j / (float) blended);
        computeGains (bins);
        applyGains (transform.spectrum.data(), bins, pass.floor);
        overlapAdd.add (window, transform, j);

        if (progress && j % progressInterval == 0)
            progress ((float) (j + 1) / (float) pass.frames);
    }
    overlapAdd.finish (pass.frames - 1);

    if (progress)
        progress (1.0f);
}
} // namespace

std::vector<float> reduceNoise (const std::vector<float>& window, const float* samples, int length,
                                const NoiseProfile& profile, const DenoiseSettings& settings,
                                const ProgressCallback& progress)
{
    std::vector<float> result ((size_t) std::max (length, 0), 0.0f);
    if (length >= 1 && samples != nullptr)
        reduceNoiseInto (window, samples, length, profile, settings, progress, result.data());
    return result;
}

void reduceNoiseInPlace (const std::vector<float>& window, float* samples, int length, const NoiseProfile& profile,
                         const DenoiseSettings& settings, const ProgressCallback& progress)
{
    if (length >= 1 && samples != nullptr)
        reduceNoiseInto (window, samples, length, profile, settings, progress, samples);
}

} // namespace qarn::offline
