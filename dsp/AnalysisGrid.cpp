/*
 * Implements the analysis grid: padding a signal, windowing and transforming frames, and weighted
 * overlap-add back to samples. Frames are either cut from a padForAnalysis copy or read in place
 * with readGridFrame. analyseFrame fills a reused FrameTransform's spectrum, and synthesiseFrame
 * inverse-transforms it into running sums that normaliseOverlapAdd divides out. SlidingOverlapAdd
 * keeps those sums for one frame only, so add must be called with consecutive frames and finish
 * once after the last.
 */
#include "AnalysisGrid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qarn::offline
{

int analysis::frameCount (int length) noexcept
{
    if (length < 1)
        return 0;
    // Widening to long long keeps a length near INT_MAX from overflowing. For example, 1 sample
    // gives 1536 / 384 = 4 frames, and 385 samples give 5.
    return (int) (((long long) length + frameLength - 1) / hopSize);
}

std::vector<float> sqrtHannWindow (int length)
{
    std::vector<float> window ((size_t) std::max (length, 0));
    for (int n = 0; n < length; ++n)
    {
        // Dividing by length rather than length - 1 makes the window periodic, so w[0] is 0.
        const double hann = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * n / length));
        window[(size_t) n] = static_cast<float> (std::sqrt (hann));
    }
    return window;
}

std::vector<float> analysisWindow() { return sqrtHannWindow (analysis::frameLength); }

std::vector<float> padForAnalysis (const float* samples, int length)
{
    if (samples == nullptr || length < 1)
        return {};

    const auto frames = (size_t) analysis::frameCount (length);
    // The last frame starts at (frames - 1) * 384 and ends just before (frames + 3) * 384, so
    // every frame fits. For example, one sample pads to 7 * 384 = 2688.
    std::vector<float> padded ((frames + 3) * analysis::hopSize, 0.0f);
    float* signal = padded.data() + analysis::leadPad;
    for (int n = 0; n < length; ++n)
        signal[n] = std::isfinite (samples[n]) ? samples[n] : 0.0f;
    return padded;
}

FrameTransform::FrameTransform (int fftSize)
    : fft (fftSize),
      time ((size_t) fftSize, 0.0f),
      spectrum ((size_t) fft.numBins())
{
}

void analyseFrame (const std::vector<float>& window, const float* frame, FrameTransform& transform) noexcept
{
    const auto length = window.size();
    float* time = transform.time.data();
    for (size_t n = 0; n < length; ++n)
        time[n] = frame[n] * window[n];
    // The tail must be cleared on every call because the inverse transform in synthesiseFrame
    // overwrites the whole buffer.
    std::fill (time + length, time + transform.time.size(), 0.0f);
    transform.fft.forward (time, transform.spectrum.data());
}

void synthesiseFrame (const std::vector<float>& window, FrameTransform& transform, float* outputSum,
                      float* weightSum) noexcept
{
    float* time = transform.time.data();
    transform.fft.inverse (transform.spectrum.data(), time);
    for (size_t n = 0; n < window.size(); ++n)
    {
        outputSum[n] += time[n] * window[n];
        weightSum[n] += window[n] * window[n];
    }
}

void normaliseOverlapAdd (const float* outputSum, const float* weightSum, int length, float* result) noexcept
{
    for (int n = 0; n < length; ++n)
        result[n] = weightSum[n] > 1e-8f ? outputSum[n] / weightSum[n] : 0.0f;
}

void readGridFrame (const float* samples, int length, int leadPad, long long gridStart, float* into,
                    int frameLength) noexcept
{
    // With gridStart 0 and leadPad 1152, first is -1152, so the frame's first 1152 samples read as
    // 0.
    const long long first = gridStart - leadPad;
    for (int n = 0; n < frameLength; ++n)
    {
        const long long i = first + n;
        const float x = i >= 0 && i < length ? samples[i] : 0.0f;
        into[n] = std::isfinite (x) ? x : 0.0f;
    }
}

SlidingOverlapAdd::SlidingOverlapAdd (int frameLength, int hopSize, int leadPad, float* resultToFill, int resultLength)
    : hop (hopSize),
      lead (leadPad),
      result (resultToFill),
      length (resultLength),
      outputSum ((size_t) frameLength, 0.0f),
      weightSum ((size_t) frameLength, 0.0f)
{
}

void SlidingOverlapAdd::add (const std::vector<float>& window, FrameTransform& transform, int frame) noexcept
{
    synthesiseFrame (window, transform, outputSum.data(), weightSum.data());
    // Frame k + 1 starts at (k + 1) * hop, so the first hop sums are final once frame k is added.
    emit ((long long) frame * hop, hop);
    // The sums shift left by one hop, so index 0 now stands for the next frame's grid start.
    std::copy (outputSum.begin() + hop, outputSum.end(), outputSum.begin());
    std::copy (weightSum.begin() + hop, weightSum.end(), weightSum.begin());
    std::fill (outputSum.end() - hop, outputSum.end(), 0.0f);
    std::fill (weightSum.end() - hop, weightSum.end(), 0.0f);
}

void SlidingOverlapAdd::finish (int lastFrame) noexcept
{
    // This writes the frameLength - hop positions that are still pending, for example 1536 - 384 =
    // 1152.
    emit ((long long) (lastFrame + 1) * hop, (int) outputSum.size() - hop);
}

void SlidingOverlapAdd::emit (long long gridStart, int count) noexcept
{
    const long long stretchStart = gridStart - lead;
    const long long first = std::max (stretchStart, 0LL);
    // With lead 1152, frame 0 maps to signal -1152 to -768 and writes nothing, while frame 3
    // writes signal samples 0 to 383.
    const long long end = std::min (stretchStart + count, (long long) length);
    if (first >= end)
        return;
    const auto skip = (size_t) (first - stretchStart);
    normaliseOverlapAdd (outputSum.data() + skip, weightSum.data() + skip, (int) (end - first), result + first);
}

} // namespace qarn::offline
