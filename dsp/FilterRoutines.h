#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Small numeric routines shared by the impulsive-noise modules (de-click and
// de-pop): Butterworth biquad and band design, zero-phase filtering (whole or
// in excerpts), Hann-windowed frame energies, an upper median, a periodicity
// measure and a mean square, plus the finite double copy of a channel and the
// ms-to-samples conversion they share. All are pure functions of their
// arguments; filtering runs in double.

namespace qarn::offline
{

/** One second-order section, a0 normalised to 1. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

using BiquadSections = std::vector<Biquad>;

/** Appends the sections of a Butterworth low- or high-pass of the given order
    (an odd order is designed as the next even one) at `cutoffHz` for rate `fs`. */
void designButterworth (double fs, double cutoffHz, int order, bool highPass, BiquadSections& sections);

/** Runs `x` once through every section in turn (transposed direct form II, state
    starting at zero). Forward only, so the result is not zero-phase. */
void runSections (std::vector<double>& x, const BiquadSections& sections);

/** runSections over `lead` followed by `x`, as one signal, leaving x's part in
    x: a filter that enters x settled, without an extended copy. `lead` is not
    changed. Allocates a copy of `lead`. */
void runSectionsAfter (const std::vector<double>& lead, std::vector<double>& x, const BiquadSections& sections);

/** Filters `x` forward and backward through all sections (zero phase, squared
    magnitude). Both ends are extended by odd reflection by
    min(max(96 * sections, minPad), size - 1) samples first so the filter starts
    settled. Fewer than 2 samples, or no sections: unchanged. Works in place;
    allocates only the two reflected ends. */
void zeroPhaseFilter (std::vector<double>& x, const BiquadSections& sections, int minPad);

/** A half-open range of samples [begin, end). */
struct SampleRange
{
    int begin = 0, end = 0;
};

/** Receives samples [begin, end) of a filtered channel: values[i - begin]. */
using FilteredBlockVisitor = std::function<void (int begin, int end, const double* values)>;

/** What zeroPhaseFilter leaves in the finite double copy of `samples`
    (finiteSamples), bit for bit, handed to `visit` block by block from the
    end of the channel down to the block that holds `firstSample`, without
    ever holding the whole channel (one ZeroPhaseBlockFilter::sweep). Each
    block is visited once, in descending order. The visitor may change the
    samples of the block it is given (and no others) through its own pointer:
    nothing still to come reads them, so a filtered channel can be blended
    into its source in one sweep. Allocates a few blocks of working storage
    and the filter states at the block edges. */
void zeroPhaseFilterBlocks (const float* samples, int numSamples, const BiquadSections& sections, int minPad,
                            int firstSample, const FilteredBlockVisitor& visit);

/** What zeroPhaseFilter leaves in every one of `ranges` (each within
    [0, numSamples)) when it filters the finite double copy of `samples`
    (finiteSamples), bit for bit, without ever holding the whole channel: the
    filter runs in blocks, the forward pass twice (once to keep its state at
    every block, once more block by block from the end under the backward
    pass). The values of all ranges come one after another, in the order
    given, in one allocation (which returns to the system whole when freed,
    where many small ones would stay in the allocator's heaps). For a channel
    of which only short stretches are read. Allocates the result and a few
    blocks of working storage. */
std::vector<double> zeroPhaseFilterExcerpts (const float* samples, int numSamples, const BiquadSections& sections,
                                             int minPad, const std::vector<SampleRange>& ranges);

/** Appends the sections of a band: a low-pass of `order` at highHz, then a
    high-pass of `order` at lowHz; a cutoff outside (0, 0.95 * fs / 2) drops
    that half. */
void designBandSections (double fs, double lowHz, double highHz, int order, BiquadSections& sections);

/** Whether a cutoff lies in (0, 0.95 * fs / 2), where the band designs keep
    it. */
bool designableCutoff (double fs, double hz) noexcept;

/** Zero-phase band filter: designBandSections of order 4, through
    zeroPhaseFilter with no minimum padding. */
void zeroPhaseBandFilter (std::vector<double>& x, double fs, double lowHz, double highHz);

/** The samples in double, a non-finite sample read as 0, so that one bad
    sample cannot poison a filter's state. Allocates. */
std::vector<double> finiteSamples (const float* samples, int numSamples);

/** The same into an existing buffer, resized to numSamples (allocates only when
    it has to grow). */
void copyFiniteSamples (const float* samples, int numSamples, std::vector<double>& into);

/** Samples of `ms` milliseconds at `rate` Hz, lround(ms * 0.001 * rate) with
    halves away from zero. Settings may be absurd, so it saturates at +/- 2^30
    (a sum of a few such counts still fits 64-bit maths, and no channel is that
    long); a value that is not a number gives 0. */
int msToSamples (double ms, double rate) noexcept;

/** Energy of Hann-windowed frames of `frameLength` samples every `hop` samples;
    frame j is centred on sample j * hop, and samples outside the signal count as
    absent. (size - 1) / hop + 1 frames; empty for an empty signal or a
    non-positive length or hop. Accumulated in double, stored as float. */
std::vector<float> frameEnergies (const std::vector<double>& x, int frameLength, int hop);

template <typename T>
struct MedianResult
{
    T value = 0;
    bool valid = false;
};

/** The element at index count / 2 of the sorted values env[from ... to] (an
    inclusive range, clipped to the envelope); invalid (value 0) when the clipped
    range holds fewer than max(1, minCount) values. `scratch` is working storage
    that callers in a loop pass in so the median allocates nothing. */
MedianResult<float> upperMedian (const std::vector<float>& env, int from, int to, int minCount,
                                 std::vector<float>& scratch);
MedianResult<double> upperMedian (const std::vector<double>& env, int from, int to, int minCount,
                                  std::vector<double>& scratch);
MedianResult<float> upperMedian (const std::vector<float>& env, int from, int to, int minCount);
MedianResult<double> upperMedian (const std::vector<double>& env, int from, int to, int minCount);

/** upperMedian (env, from + j, from + j + width - 1, minCount) for every
    j = 0 ... count - 1: the medians of a window of `width` values sliding one
    value at a time. Keeps the window sorted from step to step instead of
    selecting afresh, so a long envelope costs O(width) per step. The values
    must be ordered (no NaN). */
std::vector<MedianResult<float>> slidingUpperMedians (const std::vector<float>& env, int from, int width, int count,
                                                      int minCount);

/** Largest normalised autocorrelation of x[from, to) (mean removed) over the
    lags minLag ... maxLag (limited to half the stretch), in 0 ... 1. 0 for
    stretches shorter than three times the smallest lag or an empty lag range. */
double periodicity (const std::vector<double>& x, int from, int to, int minLag, int maxLag);
/** The same over the n values at x. */
double periodicity (const double* x, int n, int from, int to, int minLag, int maxLag);

/** Mean of x[k]^2 over [from, to) clipped to the signal; 0 when that is empty. */
double meanSquare (const std::vector<double>& x, int from, int to);
/** The same over the n values at x. */
double meanSquare (const double* x, int n, int from, int to);

/** What zeroPhaseFilter leaves at samples 0, step, 2 * step ... below
    numSamples when it filters the finite double copy of `samples`, bit for
    bit, without holding the whole channel (the passes run in blocks as in
    zeroPhaseFilterExcerpts). For a view that reads a filtered channel only at
    a lower rate. Allocates the result and a few blocks of working storage. */
std::vector<double> zeroPhaseFilterDecimated (const float* samples, int numSamples, const BiquadSections& sections,
                                              int minPad, int step);

/** What runSectionsAfter (lead, x, sections) leaves in every one of `ranges`
    (each within [0, numSamples)) of x, the finite double copy of `samples`,
    bit for bit, without holding the whole channel: the channel goes through
    the filter in blocks, and only up to the end of the last range. The values
    come one after another as in zeroPhaseFilterExcerpts. Allocates the result,
    a copy of `lead` and one block. */
std::vector<double> runSectionsAfterExcerpts (const std::vector<double>& lead, const float* samples, int numSamples,
                                              const BiquadSections& sections, const std::vector<SampleRange>& ranges);
/** What zeroPhaseFilter leaves of the finite copy of a channel (finiteSamples),
    bit for bit, made block by block so that the whole filtered channel is
    never held. sweep() runs the filter once over the channel and hands the
    blocks out from the last to the first (the order in which the backward
    pass finishes them), keeping the filter states at every block edge
    (32 * sections + 16 bytes per 4096 samples: 35 bytes per 1000 samples
    with four sections); afterwards stretch() makes any stretch again
    from those states, filtering only the blocks it touches. For a channel
    that is read whole once and then only around some places. Keeps a pointer
    to the samples, which must outlive it unchanged. One object serves one
    thread at a time (stretch() reuses its buffer). */
class ZeroPhaseBlockFilter
{
public:
    ZeroPhaseBlockFilter (const float* samples, int numSamples, BiquadSections sections, int minPad);
    ~ZeroPhaseBlockFilter();
    ZeroPhaseBlockFilter (ZeroPhaseBlockFilter&&) noexcept;
    ZeroPhaseBlockFilter& operator= (ZeroPhaseBlockFilter&&) noexcept;

    int size() const noexcept;

    /** Receives the filtered values of [begin, end) followed by those of the
        `overlap` samples after it (as far as the channel goes). */
    using BlockConsumer = std::function<void (int begin, int end, const double* values)>;

    /** Filters the whole channel once, handing `consume` (which may be empty)
        the blocks from the last to the first; they cover the channel without
        gaps. `consume` may change the samples of the block it is handed (and
        no others): every block still to come has read all it needs of them
        by then (a block is read, reflected ends included, before the block
        after it is handed out); stretch() would then see the changed samples. Allocates a block of working storage and
       the kept states. `alongside`, when given, is another filter of the same samples (not yet swept) whose first
       forward pass then runs side by side with this one's, for little more than the time of one: its own sweep later
        skips that pass. */
    void sweep (int overlap, const BlockConsumer& consume, ZeroPhaseBlockFilter* alongside = nullptr);

    /** The filtered values of [begin, end), a stretch within [0, size());
        valid until the next call. Sweeps first when sweep() has not run.
        Keeps the blocks it touches, and up to three blocks before them when
        stretches follow on, in one buffer that grows only for a stretch
        longer than any before. */
    const double* stretch (int begin, int end) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

/** frameEnergies (x, frameLength, hop) of a signal of numSamples samples, bit
    for bit, computed from its blocks handed over from the last to the first,
    each followed by overlap() samples, as ZeroPhaseBlockFilter::sweep hands
    them: the whole signal is never needed at once. */
class FrameEnergiesFromEnd
{
public:
    FrameEnergiesFromEnd (int numSamples, int frameLength, int hop);

    /** Samples a frame may read beyond the block it starts in. */
    int overlap() const noexcept { return std::max (0, length - 1); }

    /** `values` holds x[begin, min(end + overlap(), numSamples)); `end` is
        the previous block's `begin` (numSamples for the first block). */
    void add (int begin, int end, const double* values);

    /** The energies, once every block has been added. */
    std::vector<float> take() { return std::move (energies); }

private:
    int n, length, hop;
    std::vector<double> window;
    std::vector<float> energies;
    int next = -1; // the highest frame not yet computed
};

/** slidingUpperMedians (env, from, width, count, minCount) one window at a
    time, for a caller that needs only a few recent medians: next() gives the
    median of window j = 0, 1, 2, ... in turn. Holds one window of values. The
    values must be ordered (no NaN); `env` must outlive it unchanged. */
class SlidingUpperMedian
{
public:
    SlidingUpperMedian (const std::vector<float>& env, int from, int width, int minCount);

    MedianResult<float> next();

private:
    const std::vector<float>& env;
    int from, width, minCount;
    int j = 0, windowBegin = 0, windowEnd = 0;
    std::vector<float> sorted; // the values of env[windowBegin, windowEnd), in order
};

} // namespace qarn::offline
