#pragma once

#include "FilterRoutines.h"

#include <optional>
#include <vector>

namespace qarn::offline
{

/** A band-filtered copy of a channel, read a stretch at a time: either held
    whole, or made block by block from the channel whenever a stretch is read
    (ZeroPhaseBlockFilter), so that a long channel's band is never held whole.
    Reading is const but reuses one buffer: one thread at a time. */
class BandExcerpts
{
public:
    /** Nothing kept. */
    BandExcerpts() = default;

    /** All of an already filtered channel. */
    explicit BandExcerpts (std::vector<double> whole);

    /** The channel that `filter` filters, made from it stretch by stretch. */
    explicit BandExcerpts (ZeroPhaseBlockFilter filter);

    /** zeroPhaseBandFilter (lowHz ... highHz) of the finite copy of `raw`, bit
        for bit, made stretch by stretch when read: the first read filters
        the whole channel once (keeping only the filter's states), every later
        one the blocks it touches. `raw` must outlive the result unchanged. */
    static BandExcerpts filtered (const float* raw, int numSamples, double fs, double lowHz, double highHz);

    /** The block filter it reads from; null when it holds its values whole
        or nothing. */
    ZeroPhaseBlockFilter* blockFilter() noexcept { return blocks ? &*blocks : nullptr; }

    bool empty() const noexcept { return length == 0; }
    /** Samples of the whole channel. */
    int signalLength() const noexcept { return length; }

    /** The values of [begin, end), a non-empty stretch within the channel;
        valid until the next read. */
    const double* stretch (int begin, int end) const;

    /** periodicity and meanSquare of the whole filtered channel over
        [from, to), clipped to the channel. */
    double periodicity (int from, int to, int minLag, int maxLag) const;
    double meanSquare (int from, int to) const;

private:
    int length = 0;
    std::vector<double> whole;
    std::optional<ZeroPhaseBlockFilter> blocks;
};

} // namespace qarn::offline
