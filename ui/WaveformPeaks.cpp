#include "WaveformPeaks.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qarn::offline
{

namespace
{
// The comparisons of std::min and std::max, written out: the value already held
// stays on a tie and when the new value is NaN, so a NaN never shows in a column.
inline float lower (float held, float x) { return x < held ? x : held; }
inline float higher (float held, float x) { return held < x ? x : held; }

constexpr float positiveInfinity = std::numeric_limits<float>::infinity();

// Extremes of `count` values (a multiple of the lanes). The lanes start empty
// (+inf and -inf) and min and max do not depend on the order the values are
// met in, so the result is the plain scan's.
template <int count>
void blockExtremes (const float* values, float& minimum, float& maximum)
{
#if defined(__SSE2__)
    // MINPS and MAXPS pick their second operand on a tie and on NaN, so
    // min(x, held) and max(x, held) are exactly lower (held, x) and higher (held, x).
    static_assert (count % 16 == 0);
    __m128 lo[4], hi[4];
    for (int j = 0; j < 4; ++j)
    {
        lo[j] = _mm_set1_ps (positiveInfinity);
        hi[j] = _mm_set1_ps (-positiveInfinity);
    }
    for (int i = 0; i < count; i += 16)
        for (int j = 0; j < 4; ++j)
        {
            const __m128 x = _mm_loadu_ps (values + i + 4 * j);
            lo[j] = _mm_min_ps (x, lo[j]);
            hi[j] = _mm_max_ps (x, hi[j]);
        }
    alignas (16) float lanesLo[16], lanesHi[16];
    for (int j = 0; j < 4; ++j)
    {
        _mm_store_ps (lanesLo + 4 * j, lo[j]);
        _mm_store_ps (lanesHi + 4 * j, hi[j]);
    }
    minimum = positiveInfinity;
    maximum = -positiveInfinity;
    for (int j = 0; j < 16; ++j)
    {
        minimum = lower (minimum, lanesLo[j]);
        maximum = higher (maximum, lanesHi[j]);
    }
#else
    minimum = positiveInfinity;
    maximum = -positiveInfinity;
    for (int i = 0; i < count; ++i)
    {
        minimum = lower (minimum, values[i]);
        maximum = higher (maximum, values[i]);
    }
#endif
}

template <int count>
float blockMinimum (const float* values)
{
    float minimum = 0.0f, unused = 0.0f;
    blockExtremes<count> (values, minimum, unused);
    return minimum;
}

template <int count>
float blockMaximum (const float* values)
{
    float unused = 0.0f, maximum = 0.0f;
    blockExtremes<count> (values, unused, maximum);
    return maximum;
}

constexpr std::int64_t roundUpToMultiple (std::int64_t value, std::int64_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

void mixDownToMono (const juce::AudioBuffer<float>& buffer, std::vector<float>& mono)
{
    const auto numSamples = (std::size_t) juce::jmax (buffer.getNumSamples(), 0);
    const int numChannels = buffer.getNumChannels();
    mono.resize (numSamples);
    if (numChannels <= 0)
    {
        std::fill (mono.begin(), mono.end(), 0.0f);
        return;
    }

    float* out = mono.data();
    const float divisor = (float) numChannels;
    if (numChannels == 1)
    {
        const float* in = buffer.getReadPointer (0);
        std::copy (in, in + numSamples, out);
        return;
    }
    if (numChannels == 2)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        for (std::size_t k = 0; k < numSamples; ++k)
            out[k] = (left[k] + right[k]) / divisor;
        return;
    }

    // More channels: one cache-sized stretch at a time, so the output is summed
    // while it is still in the cache instead of being swept once per channel.
    constexpr std::size_t stretch = 4096;
    for (std::size_t start = 0; start < numSamples; start += stretch)
    {
        const auto length = std::min (stretch, numSamples - start);
        float* o = out + start;
        const float* first = buffer.getReadPointer (0, (int) start);
        std::copy (first, first + length, o);
        for (int channel = 1; channel < numChannels; ++channel)
        {
            const float* in = buffer.getReadPointer (channel, (int) start);
            for (std::size_t k = 0; k < length; ++k)
                o[k] += in[k];
        }
        for (std::size_t k = 0; k < length; ++k)
            o[k] /= divisor;
    }
}

void MinMaxSummary::build (const float* samples, int numSamples)
{
    static_assert (baseBlockSize == 64 && levelFactor == 16, "blockExtremes is instantiated for these sizes");
    levels.clear();
    if (numSamples < baseBlockSize)
        return;

    Level base;
    base.blockSize = baseBlockSize;
    const auto baseBlocks = (std::size_t) (numSamples / baseBlockSize);
    base.minima.resize (baseBlocks);
    base.maxima.resize (baseBlocks);
    for (std::size_t b = 0; b < baseBlocks; ++b)
        blockExtremes<baseBlockSize> (samples + b * baseBlockSize, base.minima[b], base.maxima[b]);
    levels.push_back (std::move (base));

    while (levels.back().minima.size() >= (std::size_t) levelFactor)
    {
        const auto& finer = levels.back();
        Level coarser;
        coarser.blockSize = finer.blockSize * levelFactor;
        const auto blocks = finer.minima.size() / levelFactor;
        coarser.minima.resize (blocks);
        coarser.maxima.resize (blocks);
        for (std::size_t b = 0; b < blocks; ++b)
        {
            coarser.minima[b] = blockMinimum<levelFactor> (finer.minima.data() + b * levelFactor);
            coarser.maxima[b] = blockMaximum<levelFactor> (finer.maxima.data() + b * levelFactor);
        }
        levels.push_back (std::move (coarser));
    }
}

void MinMaxSummary::extendRange (const float* samples, std::int64_t first, std::int64_t end, float& lo, float& hi) const
{
    // Granularity -1 is single samples; 0, 1, ... are the levels.
    const auto unitSize = [this] (int level)
    { return level < 0 ? std::int64_t { 1 } : levels[(size_t) level].blockSize; };
    const auto take = [&] (int level, std::int64_t from, std::int64_t to)
    {
        if (level < 0)
        {
            for (auto k = from; k < to; ++k)
            {
                lo = lower (lo, samples[k]);
                hi = higher (hi, samples[k]);
            }
            return;
        }
        const auto& l = levels[(size_t) level];
        for (auto b = from / l.blockSize; b < to / l.blockSize; ++b)
        {
            lo = lower (lo, l.minima[(size_t) b]);
            hi = higher (hi, l.maxima[(size_t) b]);
        }
    };

    // Climb: take small units up to the next coarser block boundary for as long
    // as a whole coarser block still fits before the end.
    auto k = first;
    int level = -1;
    while (level + 1 < (int) levels.size())
    {
        const auto coarser = levels[(size_t) level + 1].blockSize;
        const auto boundary = roundUpToMultiple (k, coarser);
        if (boundary + coarser > end)
            break;
        take (level, k, boundary);
        k = boundary;
        ++level;
    }
    // Descend: whole units of each size down to single samples.
    for (; level >= -1; --level)
    {
        const auto size = unitSize (level);
        const auto stop = k + (end - k) / size * size;
        take (level, k, stop);
        k = stop;
    }
}

std::size_t MinMaxSummary::memoryBytes() const
{
    std::size_t bytes = 0;
    for (const auto& level : levels)
        bytes += (level.minima.capacity() + level.maxima.capacity()) * sizeof (float);
    return bytes;
}

void computeColumnPeaks (const std::vector<float>& mono, const MinMaxSummary& summary, double viewStart,
                         double viewLength, int width, std::vector<float>& peakMin, std::vector<float>& peakMax)
{
    const auto columns = (std::size_t) juce::jmax (width, 0);
    peakMin.assign (columns, 0.0f);
    peakMax.assign (columns, 0.0f);
    if (mono.empty() || width <= 0)
        return;

    const auto numSamples = (std::int64_t) mono.size();
    const double w = width;
    for (int i = 0; i < width; ++i)
    {
        const double a = std::floor ((double) i / w * viewLength + viewStart);
        const double b = std::floor ((double) (i + 1) / w * viewLength + viewStart);
        // Written so that a NaN falls to the start rather than into an integer cast.
        const auto first = (std::int64_t) (a > 0.0 ? std::min (a, (double) (numSamples - 1)) : 0.0);
        const auto end = b >= (double) (first + 1) ? (std::int64_t) std::min (b, (double) numSamples) : first + 1;

        float lo = 0.0f, hi = 0.0f;
        summary.extendRange (mono.data(), first, end, lo, hi);
        peakMin[(size_t) i] = lo;
        peakMax[(size_t) i] = hi;
    }
}

} // namespace qarn::offline
