#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qarn::offline
{

/** An allocator that leaves new elements unset. The mixdown writes every sample
    of its output, so zeroing a newly grown signal first would only add one more
    sweep over what may be more than a gigabyte. */
template <typename T>
struct UninitialisedAllocator : std::allocator<T>
{
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator (const UninitialisedAllocator<U>&) noexcept
    {
    }

    template <typename U>
    void construct (U* place) noexcept
    {
        ::new ((void*) place) U;
    }
    template <typename U, typename... Args>
    void construct (U* place, Args&&... args)
    {
        ::new ((void*) place) U (std::forward<Args> (args)...);
    }
};

/** The view's mono signal; see mixDownToMono. */
using MonoSignal = std::vector<float, UninitialisedAllocator<float>>;

/** Minima and maxima of a signal over aligned blocks of 64, 1024, 16384, ...
    samples, so that the extremes of any range come from at most a few hundred
    reads however long the range is: whole blocks from the coarsest level that
    fits, single samples only at the ragged edges.

    Starting from lo <= 0 <= hi, as the view's columns do, the answer is exactly
    what a plain scan of the range with std::min and std::max gives, bit for bit:
    values are compared the same way (a NaN never wins, of two equal values the
    one already held stays), and then minima and maxima do not depend on the
    order the values are met in.

    Memory: about 1/32 of the signal's own size (two floats per 64 samples).
*/
class MinMaxSummary
{
public:
    /** Rebuilds the summary of `numSamples` samples. Allocates. */
    void build (const float* samples, int numSamples);

    /** The same in pieces, for a producer that writes the signal a stretch at a
        time and wants it summarised while the stretch is still in the cache:
        beginBuild (allocates), then addStretch for consecutive stretches that
        each start on a multiple of `baseBlockSize`, covering the whole signal,
        then endBuild (allocates). */
    void beginBuild (int numSamples);
    void addStretch (const float* stretch, std::int64_t firstSample, std::int64_t count);
    void endBuild();

    /** Widens [lo, hi] by every value of samples[first, end), the range lying
        inside the signal the summary was built from; `samples` must be that
        same signal. Does not allocate. */
    void extendRange (const float* samples, std::int64_t first, std::int64_t end, float& lo, float& hi) const;

    /** Bytes held by the summary. */
    std::size_t memoryBytes() const;

    static constexpr int baseBlockSize = 64;
    static constexpr int levelFactor = 16;

private:
    struct Level
    {
        std::int64_t blockSize = 0;
        std::vector<float> minima, maxima; // one entry per whole block
    };

    std::vector<Level> levels; // finest first
};

/** The waveform view's mono signal: for each sample the channel values added in
    channel order and divided by the channel count; zeros for a buffer without
    channels. Sizes `mono` to the buffer's length (allocating afresh when the
    length changes) and rebuilds `summary` from it in the same pass. Message thread: it runs when a
    file is loaded. */
void mixDownToMono (const juce::AudioBuffer<float>& buffer, MonoSignal& mono, MinMaxSummary& summary);

/** The per-column extremes the waveform view draws: column i of `width` covers the
    samples from floor(i / width × viewLength + viewStart) to the next column's
    start, at least one sample, limited to the signal; each column's minimum
    starts at 0 and its maximum at 0, so every bar reaches the centre line.
    `summary` must be that of mono[0, numSamples). Resizes the outputs to
    max(width, 0) entries; zeros when there are no samples. Allocates only when
    the outputs grow. */
void computeColumnPeaks (const float* mono, std::int64_t numSamples, const MinMaxSummary& summary, double viewStart,
                         double viewLength, int width, std::vector<float>& peakMin, std::vector<float>& peakMax);

} // namespace qarn::offline
