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
    // Across the lanes: they hold no NaN (a NaN never replaced a lane's value),
    // so the order of these comparisons can change at most the sign of a zero,
    // which a column's start at 0 hides.
    __m128 lo4 = _mm_min_ps (_mm_min_ps (lo[0], lo[1]), _mm_min_ps (lo[2], lo[3]));
    __m128 hi4 = _mm_max_ps (_mm_max_ps (hi[0], hi[1]), _mm_max_ps (hi[2], hi[3]));
    lo4 = _mm_min_ps (lo4, _mm_shuffle_ps (lo4, lo4, _MM_SHUFFLE (1, 0, 3, 2)));
    hi4 = _mm_max_ps (hi4, _mm_shuffle_ps (hi4, hi4, _MM_SHUFFLE (1, 0, 3, 2)));
    lo4 = _mm_min_ps (lo4, _mm_shuffle_ps (lo4, lo4, _MM_SHUFFLE (2, 3, 0, 1)));
    hi4 = _mm_max_ps (hi4, _mm_shuffle_ps (hi4, hi4, _MM_SHUFFLE (2, 3, 0, 1)));
    minimum = _mm_cvtss_f32 (lo4);
    maximum = _mm_cvtss_f32 (hi4);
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

void mixDownToMono (const juce::AudioBuffer<float>& buffer, MonoSignal& mono, MinMaxSummary& summary)
{
    const int numSamples = juce::jmax (buffer.getNumSamples(), 0);
    const int numChannels = buffer.getNumChannels();
    if (mono.size() != (std::size_t) numSamples)
        mono = MonoSignal(); // free it first: growing would copy it over and hold both at once
    mono.resize ((std::size_t) numSamples);
    summary.beginBuild (numSamples);
    if (numChannels <= 0)
        std::fill (mono.begin(), mono.end(), 0.0f); // the stretches below then only summarise

    // One cache-sized stretch at a time: the channels are summed into it and its
    // blocks summarised while it is still in the cache, so the long signal is
    // swept once rather than once per channel and once more for the summary.
    const float divisor = (float) numChannels;
    constexpr int stretch = 4096;
    static_assert (stretch % MinMaxSummary::baseBlockSize == 0);
    for (std::int64_t stretchStart = 0; stretchStart < numSamples; stretchStart += stretch)
    {
        const int start = (int) stretchStart;
        const int length = std::min (stretch, numSamples - start);
        float* out = mono.data() + start;
        if (numChannels == 2)
        {
            const float* left = buffer.getReadPointer (0, start);
            const float* right = buffer.getReadPointer (1, start);
            for (int k = 0; k < length; ++k)
                out[k] = (left[k] + right[k]) / divisor;
        }
        else if (numChannels > 0)
        {
            const float* first = buffer.getReadPointer (0, start);
            std::copy (first, first + length, out);
            for (int channel = 1; channel < numChannels; ++channel)
            {
                const float* in = buffer.getReadPointer (channel, start);
                for (int k = 0; k < length; ++k)
                    out[k] += in[k];
            }
            if (numChannels > 1)
                for (int k = 0; k < length; ++k)
                    out[k] /= divisor;
        }
        summary.addStretch (out, start, length);
    }
    summary.endBuild();
}

void MinMaxSummary::build (const float* samples, int numSamples)
{
    beginBuild (numSamples);
    addStretch (samples, 0, numSamples);
    endBuild();
}

void MinMaxSummary::beginBuild (int numSamples)
{
    levels.clear();
    Level base;
    base.blockSize = baseBlockSize;
    const auto baseBlocks = (std::size_t) (juce::jmax (numSamples, 0) / baseBlockSize);
    base.minima.resize (baseBlocks);
    base.maxima.resize (baseBlocks);
    levels.push_back (std::move (base));
}

void MinMaxSummary::addStretch (const float* stretch, std::int64_t firstSample, std::int64_t count)
{
    static_assert (baseBlockSize == 64 && levelFactor == 16, "blockExtremes is instantiated for these sizes");
    jassert (firstSample % baseBlockSize == 0);
    auto& base = levels.front();
    const auto firstBlock = (std::size_t) (firstSample / baseBlockSize);
    // Only whole blocks are summarised; a ragged end is read sample by sample.
    const auto blocks = std::min ((std::size_t) (count / baseBlockSize), base.minima.size() - firstBlock);
    for (std::size_t b = 0; b < blocks; ++b)
        blockExtremes<baseBlockSize> (stretch + b * baseBlockSize, base.minima[firstBlock + b],
                                      base.maxima[firstBlock + b]);
}

void MinMaxSummary::endBuild()
{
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

void computeColumnPeaks (const float* mono, std::int64_t numSamples, const MinMaxSummary& summary, double viewStart,
                         double viewLength, int width, std::vector<float>& peakMin, std::vector<float>& peakMax)
{
    const auto columns = (std::size_t) juce::jmax (width, 0);
    peakMin.assign (columns, 0.0f);
    peakMax.assign (columns, 0.0f);
    if (numSamples <= 0 || width <= 0)
        return;

    const double w = width;
    for (int i = 0; i < width; ++i)
    {
        const double a = std::floor ((double) i / w * viewLength + viewStart);
        const double b = std::floor ((double) (i + 1) / w * viewLength + viewStart);
        // Written so that a NaN falls to the start rather than into an integer cast.
        const auto first = (std::int64_t) (a > 0.0 ? std::min (a, (double) (numSamples - 1)) : 0.0);
        const auto end = b >= (double) (first + 1) ? (std::int64_t) std::min (b, (double) numSamples) : first + 1;

        float lo = 0.0f, hi = 0.0f;
        summary.extendRange (mono, first, end, lo, hi);
        peakMin[(size_t) i] = lo;
        peakMax[(size_t) i] = hi;
    }
}

} // namespace qarn::offline
