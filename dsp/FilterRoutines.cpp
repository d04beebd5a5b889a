#include "FilterRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <optional>

namespace qarn::offline
{

void designButterworth (double fs, double cutoffHz, int order, bool highPass, BiquadSections& sections)
{
    // Butterworth poles pair up into sections whose Q values are spread evenly
    // on the unit circle; an odd order gets the next even one.
    const int numSections = std::max (1, (order + 1) / 2);
    const double w0 = 2.0 * std::numbers::pi * cutoffHz / fs;
    const double cosW0 = std::cos (w0);
    const double sinW0 = std::sin (w0);

    for (int i = 0; i < numSections; ++i)
    {
        const double q = 1.0 / (2.0 * std::cos ((2.0 * i + 1.0) * std::numbers::pi / (4.0 * numSections)));
        const double alpha = sinW0 / (2.0 * q);
        const double norm = 1.0 + alpha;

        Biquad s {};
        if (highPass)
        {
            s.b0 = (1.0 + cosW0) / 2.0 / norm;
            s.b1 = -(1.0 + cosW0) / norm;
        }
        else
        {
            s.b0 = (1.0 - cosW0) / 2.0 / norm;
            s.b1 = (1.0 - cosW0) / norm;
        }
        s.b2 = s.b0;
        s.a1 = -2.0 * cosW0 / norm;
        s.a2 = (1.0 - alpha) / norm;
        sections.push_back (s);
    }
}

namespace
{
// A recursion fed with digital silence decays into subnormal numbers, which
// are many times slower to compute with, and rounding can hold it there for
// ever. States this small (some 4000 dB below full scale) are set to zero
// after every block of a pass, so silence settles to exact zeros. The blocks
// are counted from where the pass starts, whatever pieces it is run in, so a
// pass split into pieces computes exactly what one pass does.
constexpr double negligibleState = 1e-200;
constexpr std::ptrdiff_t flushBlock = 64;

struct SectionState
{
    double s1 = 0.0, s2 = 0.0;
};

// One sample through every section in turn (transposed direct form II).
inline double stepSections (double v, const Biquad* sections, SectionState* state, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const Biquad& s = sections[i];
        SectionState& st = state[i];
        const double out = s.b0 * v + st.s1;
        st.s1 = s.b1 * v - s.a1 * out + st.s2;
        st.s2 = s.b2 * v - s.a2 * out;
        v = out;
    }
    return v;
}

/** One pass of every section over a signal, fed in pieces: the state carries
    from piece to piece. Every section advances one sample before the next
    sample enters: the same arithmetic as one whole pass per section, but the
    sections' recursions overlap in the processor and the signal is streamed
    once. */
class SectionPass
{
public:
    explicit SectionPass (const BiquadSections& sectionsToRun)
        : sections (sectionsToRun),
          state (sectionsToRun.size())
    {
    }

    /** Filters x[0 ... n) in place, from the first sample to the last when
        `step` is +1, from the last to the first when it is -1 (the backward
        half of a zero-phase filter, without reversing the signal). */
    void run (double* x, std::ptrdiff_t n, std::ptrdiff_t step)
    {
        switch (sections.size())
        {
            case 2:
                runFixed<2> (x, n, step);
                break;
            case 4:
                runFixed<4> (x, n, step);
                break;
            default:
                runFixed<0> (x, n, step);
                break;
        }
    }

    /** The state after the samples run so far (for a later restart). */
    struct Snapshot
    {
        std::vector<SectionState> state;
        std::ptrdiff_t sinceFlush = 0;
    };
    Snapshot snapshot() const { return { state, sinceFlush }; }
    void restore (const Snapshot& s)
    {
        state = s.state;
        sinceFlush = s.sinceFlush;
    }

private:
    // `Count` > 0 fixes the number of sections at compile time, so that their
    // states live in registers.
    template <size_t Count>
    void runFixed (double* x, std::ptrdiff_t n, std::ptrdiff_t step)
    {
        const size_t count = Count > 0 ? Count : sections.size();
        SectionState fixedState[Count > 0 ? Count : 1];
        SectionState* st = state.data();
        if constexpr (Count > 0)
        {
            std::copy_n (state.data(), Count, fixedState);
            st = fixedState;
        }

        double* sample = step > 0 ? x : x + (n - 1);
        for (std::ptrdiff_t done = 0; done < n;)
        {
            const std::ptrdiff_t blockLength = std::min (flushBlock - sinceFlush, n - done);
            for (std::ptrdiff_t t = 0; t < blockLength; ++t, sample += step)
                *sample = stepSections (*sample, sections.data(), st, count);
            done += blockLength;
            sinceFlush += blockLength;
            if (sinceFlush < flushBlock)
                break; // the piece ended inside a block: the next piece finishes it
            sinceFlush = 0;
            for (size_t i = 0; i < count; ++i)
            {
                if (std::abs (st[i].s1) < negligibleState)
                    st[i].s1 = 0.0;
                if (std::abs (st[i].s2) < negligibleState)
                    st[i].s2 = 0.0;
            }
        }

        if constexpr (Count > 0)
            std::copy_n (fixedState, Count, state.data());
    }

    const BiquadSections& sections;
    std::vector<SectionState> state;
    std::ptrdiff_t sinceFlush = 0;
};

int reflectionPad (int numSamples, int numSections, int minPad)
{
    return std::min (std::max (96 * numSections, minPad), numSamples - 1);
}

/** The signal a zero-phase filter runs over: x extended at both ends by `pad`
    samples of odd reflection about its end samples, which continues the
    signal's level and slope, so that the filters start and end without a step
    transient. `valueAt` reads x[i]. */
template <typename ValueAt>
struct ReflectedSignal
{
    ValueAt valueAt;
    std::ptrdiff_t n, pad;

    std::ptrdiff_t length() const { return n + 2 * pad; }
    double operator() (std::ptrdiff_t t) const
    {
        if (t < pad)
            return 2.0 * valueAt (0) - valueAt (pad - t);
        if (t < pad + n)
            return valueAt (t - pad);
        return 2.0 * valueAt (n - 1) - valueAt (n - 2 - (t - n - pad));
    }
    void fill (std::ptrdiff_t from, std::ptrdiff_t to, double* into) const
    {
        for (std::ptrdiff_t t = from; t < to; ++t)
            into[t - from] = (*this) (t);
    }
};

// Spelled out for compilers without deduction from aggregate initialisation
// (clang before 17, which builds the fuzzers).
template <typename ValueAt>
ReflectedSignal (ValueAt, std::ptrdiff_t, std::ptrdiff_t) -> ReflectedSignal<ValueAt>;

double finiteValue (float v) noexcept { return std::isfinite (v) ? static_cast<double> (v) : 0.0; }
} // namespace

void runSections (std::vector<double>& x, const BiquadSections& sections)
{
    if (x.empty() || sections.empty())
        return;
    SectionPass (sections).run (x.data(), (std::ptrdiff_t) x.size(), 1);
}

void runSectionsAfter (const std::vector<double>& lead, std::vector<double>& x, const BiquadSections& sections)
{
    if (sections.empty())
        return;
    auto settled = lead;
    SectionPass pass (sections);
    pass.run (settled.data(), (std::ptrdiff_t) settled.size(), 1);
    pass.run (x.data(), (std::ptrdiff_t) x.size(), 1);
}

void zeroPhaseFilter (std::vector<double>& x, const BiquadSections& sections, int minPad)
{
    const int n = static_cast<int> (x.size());
    if (n < 2 || sections.empty())
        return;

    // The reflected ends live in two short buffers and x is filtered where it
    // is: the same passes over the same values as over one extended copy,
    // without the copy.
    const int pad = reflectionPad (n, static_cast<int> (sections.size()), minPad);
    const ReflectedSignal extended { [&x] (std::ptrdiff_t i) { return x[(size_t) i]; }, n, pad };
    std::vector<double> head ((size_t) pad), tail ((size_t) pad);
    extended.fill (0, pad, head.data());
    extended.fill (pad + n, extended.length(), tail.data());

    // Forward, then backward over the result: the phase shifts cancel. The
    // backward pass need not reach the head, which is thrown away.
    SectionPass forward (sections);
    forward.run (head.data(), pad, 1);
    forward.run (x.data(), n, 1);
    forward.run (tail.data(), pad, 1);
    SectionPass backward (sections);
    backward.run (tail.data(), pad, -1);
    backward.run (x.data(), n, -1);
}

void zeroPhaseFilterBlocks (const float* samples, int numSamples, const BiquadSections& sections, int minPad,
                            int firstSample, const FilteredBlockVisitor& visit)
{
    if (numSamples < 1 || firstSample >= numSamples)
        return;
    ZeroPhaseBlockFilter filter (samples, numSamples, sections, minPad);
    filter.sweep (0,
                  [&] (int begin, int end, const double* values)
                  {
                      if (end > firstSample)
                          visit (begin, end, values);
                  });
}

std::vector<double> zeroPhaseFilterExcerpts (const float* samples, int numSamples, const BiquadSections& sections,
                                             int minPad, const std::vector<SampleRange>& ranges)
{
    // Where each range's values start in the result.
    std::vector<size_t> offsets (ranges.size());
    size_t total = 0;
    int lowest = numSamples;
    for (size_t r = 0; r < ranges.size(); ++r)
    {
        offsets[r] = total;
        total += (size_t) std::max (0, ranges[r].end - ranges[r].begin);
        if (ranges[r].end > ranges[r].begin)
            lowest = std::min (lowest, ranges[r].begin);
    }
    std::vector<double> excerpts (total);
    if (total == 0)
        return excerpts;

    zeroPhaseFilterBlocks (samples, numSamples, sections, minPad, lowest,
                           [&] (int from, int to, const double* values)
                           {
                               // Keep what falls into the requested ranges.
                               for (size_t r = 0; r < ranges.size(); ++r)
                               {
                                   const int a = std::max (ranges[r].begin, from);
                                   const int b = std::min (ranges[r].end, to);
                                   for (int i = a; i < b; ++i)
                                       excerpts[offsets[r] + (size_t) (i - ranges[r].begin)] = values[i - from];
                               }
                           });
    return excerpts;
}

void designBandSections (double fs, double lowHz, double highHz, int order, BiquadSections& sections)
{
    if (designableCutoff (fs, highHz))
        designButterworth (fs, highHz, order, false, sections);
    if (designableCutoff (fs, lowHz))
        designButterworth (fs, lowHz, order, true, sections);
}

bool designableCutoff (double fs, double hz) noexcept
{
    // Near Nyquist the bilinear design degenerates, and a cutoff there would
    // leave the band open on that side anyway.
    return hz > 0.0 && hz < 0.95 * fs / 2.0;
}

void zeroPhaseBandFilter (std::vector<double>& x, double fs, double lowHz, double highHz)
{
    BiquadSections sections;
    designBandSections (fs, lowHz, highHz, 4, sections);
    zeroPhaseFilter (x, sections, 0);
}

void copyFiniteSamples (const float* samples, int numSamples, std::vector<double>& into)
{
    into.resize ((size_t) std::max (0, numSamples));
    for (size_t i = 0; i < into.size(); ++i)
        into[i] = finiteValue (samples[i]);
}

std::vector<double> finiteSamples (const float* samples, int numSamples)
{
    std::vector<double> x;
    copyFiniteSamples (samples, numSamples, x);
    return x;
}

int msToSamples (double ms, double rate) noexcept
{
    constexpr double limit = 1073741824.0; // 2^30
    const double samples = ms * 0.001 * rate;
    if (std::isnan (samples))
        return 0;
    return static_cast<int> (std::lround (std::clamp (samples, -limit, limit)));
}

std::vector<float> frameEnergies (const std::vector<double>& x, int frameLength, int hop)
{
    const int n = static_cast<int> (x.size());
    if (n < 1 || frameLength <= 0 || hop <= 0)
        return {};

    std::vector<double> window ((size_t) frameLength);
    for (int k = 0; k < frameLength; ++k)
        window[(size_t) k] = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * k / frameLength));

    const int numFrames = (n - 1) / hop + 1;
    std::vector<float> energies ((size_t) numFrames);
    for (int j = 0; j < numFrames; ++j)
    {
        const int start = j * hop - frameLength / 2;
        const int kBegin = std::max (0, -start);
        const int kEnd = std::min (frameLength, n - start);
        double sum = 0.0;
        for (int k = kBegin; k < kEnd; ++k)
        {
            const double v = x[(size_t) (start + k)] * window[(size_t) k];
            sum += v * v;
        }
        energies[(size_t) j] = static_cast<float> (sum);
    }
    return energies;
}

namespace
{
template <typename T>
MedianResult<T> upperMedianOf (const std::vector<T>& env, int from, int to, int minCount, std::vector<T>& scratch)
{
    const int first = std::max (0, from);
    const int last = std::min (to, static_cast<int> (env.size()) - 1);
    const int count = last - first + 1;
    if (count < 1 || count < minCount)
        return {};

    scratch.assign (env.begin() + first, env.begin() + last + 1);
    const auto middle = scratch.begin() + count / 2;
    std::nth_element (scratch.begin(), middle, scratch.end());
    return { *middle, true };
}
} // namespace

std::vector<MedianResult<float>> slidingUpperMedians (const std::vector<float>& env, int from, int width, int count,
                                                      int minCount)
{
    std::vector<MedianResult<float>> medians ((size_t) std::max (count, 0));
    SlidingUpperMedian window (env, from, width, minCount);
    for (auto& median : medians)
        median = window.next();
    return medians;
}

MedianResult<float> upperMedian (const std::vector<float>& env, int from, int to, int minCount,
                                 std::vector<float>& scratch)
{
    return upperMedianOf (env, from, to, minCount, scratch);
}

MedianResult<double> upperMedian (const std::vector<double>& env, int from, int to, int minCount,
                                  std::vector<double>& scratch)
{
    return upperMedianOf (env, from, to, minCount, scratch);
}

MedianResult<float> upperMedian (const std::vector<float>& env, int from, int to, int minCount)
{
    std::vector<float> scratch;
    return upperMedianOf (env, from, to, minCount, scratch);
}

MedianResult<double> upperMedian (const std::vector<double>& env, int from, int to, int minCount)
{
    std::vector<double> scratch;
    return upperMedianOf (env, from, to, minCount, scratch);
}

namespace
{
// Sum of a[k] * b[k] over k < count in four interleaved partial sums: the
// additions no longer wait on each other, which makes the long lag scans of
// periodicity several times faster.
double dotProduct (const double* a, const double* b, int count)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < count; ++k)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}
} // namespace

double periodicity (const std::vector<double>& x, int from, int to, int minLag, int maxLag)
{
    return periodicity (x.data(), static_cast<int> (x.size()), from, to, minLag, maxLag);
}

double periodicity (const double* x, int n, int from, int to, int minLag, int maxLag)
{
    const int begin = std::max (0, from);
    const int len = std::min (to, n) - begin;
    if (len <= 0 || minLag <= 0 || minLag >= maxLag || len < 3 * minLag)
        return 0.0;
    const int lastLag = std::min (len / 2, maxLag);
    if (minLag >= lastLag)
        return 0.0;

    double mean = 0.0;
    for (int k = 0; k < len; ++k)
        mean += x[(size_t) (begin + k)];
    mean /= len;

    std::vector<double> y ((size_t) len);
    for (int k = 0; k < len; ++k)
        y[(size_t) k] = x[(size_t) (begin + k)] - mean;

    // energyBefore[m] = sum of y[k]^2 for k < m, so both energy terms of every
    // lag come from two look-ups instead of a pass over the stretch.
    std::vector<double> energyBefore ((size_t) len + 1, 0.0);
    for (int k = 0; k < len; ++k)
        energyBefore[(size_t) k + 1] = energyBefore[(size_t) k] + y[(size_t) k] * y[(size_t) k];

    double best = 0.0;
    for (int lag = minLag; lag <= lastLag; ++lag)
    {
        const int count = len - lag;
        const double cross = dotProduct (y.data(), y.data() + lag, count);

        const double head = energyBefore[(size_t) count];
        const double tail = energyBefore[(size_t) len] - energyBefore[(size_t) lag];
        const double denominator = std::sqrt (head * tail);
        if (denominator <= 1e-30)
            continue;
        best = std::max (best, cross / denominator);
    }
    return best;
}

double meanSquare (const std::vector<double>& x, int from, int to)
{
    return meanSquare (x.data(), static_cast<int> (x.size()), from, to);
}

double meanSquare (const double* x, int n, int from, int to)
{
    const int begin = std::max (0, from);
    const int end = std::min (to, n);
    if (end <= begin)
        return 0.0;

    double sum = 0.0;
    for (int k = begin; k < end; ++k)
        sum += x[(size_t) k] * x[(size_t) k];
    return sum / (end - begin);
}

std::vector<double> zeroPhaseFilterDecimated (const float* samples, int numSamples, const BiquadSections& sections,
                                              int minPad, int step)
{
    const int n = numSamples;
    if (n < 1 || step < 1)
        return {};
    std::vector<double> picks ((size_t) ((n - 1) / step + 1));
    zeroPhaseFilterBlocks (samples, n, sections, minPad, 0,
                           [&] (int from, int to, const double* values)
                           {
                               for (int i = (from + step - 1) / step * step; i < to; i += step)
                                   picks[(size_t) (i / step)] = values[i - from];
                           });
    return picks;
}

std::vector<double> runSectionsAfterExcerpts (const std::vector<double>& lead, const float* samples, int numSamples,
                                              const BiquadSections& sections, const std::vector<SampleRange>& ranges)
{
    std::vector<size_t> offsets (ranges.size());
    size_t total = 0;
    std::ptrdiff_t needed = 0; // the channel is filtered up to here
    for (size_t r = 0; r < ranges.size(); ++r)
    {
        offsets[r] = total;
        total += (size_t) std::max (0, ranges[r].end - ranges[r].begin);
        needed = std::max<std::ptrdiff_t> (needed, ranges[r].end);
    }
    std::vector<double> excerpts (total);
    if (total == 0)
        return excerpts;

    auto settled = lead;
    SectionPass pass (sections);
    if (! sections.empty())
        pass.run (settled.data(), (std::ptrdiff_t) settled.size(), 1);

    // The ranges by where they begin, so that each block looks only at those
    // that may reach into it: [lo, hi) of this order.
    std::vector<size_t> order (ranges.size());
    for (size_t r = 0; r < order.size(); ++r)
        order[r] = r;
    std::stable_sort (order.begin(), order.end(),
                      [&ranges] (size_t x, size_t y) { return ranges[x].begin < ranges[y].begin; });
    size_t lo = 0, hi = 0;

    constexpr std::ptrdiff_t block = 256 * flushBlock;
    std::vector<double> buffer ((size_t) block);
    for (std::ptrdiff_t from = 0; from < std::min<std::ptrdiff_t> (needed, numSamples); from += block)
    {
        const std::ptrdiff_t to = std::min<std::ptrdiff_t> (numSamples, from + block);
        for (std::ptrdiff_t i = from; i < to; ++i)
            buffer[(size_t) (i - from)] = finiteValue (samples[i]);
        if (! sections.empty())
            pass.run (buffer.data(), to - from, 1);

        while (hi < order.size() && ranges[order[hi]].begin < to)
            ++hi;
        while (lo < hi && ranges[order[lo]].end <= from)
            ++lo;
        for (size_t k = lo; k < hi; ++k)
        {
            const size_t r = order[k];
            const std::ptrdiff_t a = std::max<std::ptrdiff_t> (ranges[r].begin, from);
            const std::ptrdiff_t b = std::min<std::ptrdiff_t> (ranges[r].end, to);
            for (std::ptrdiff_t i = a; i < b; ++i)
                excerpts[offsets[r] + (size_t) (i - ranges[r].begin)] = buffer[(size_t) (i - from)];
        }
    }
    return excerpts;
}

namespace
{
// Blocks of the block-wise zero-phase filter: small enough that a stretch
// made again costs little, large enough that the kept states stay a trifle.
constexpr std::ptrdiff_t zeroPhaseBlock = 64 * flushBlock;
// Blocks that stretch() keeps behind a stretch that follows on from the last.
constexpr std::ptrdiff_t keptBehind = 3;

// Two passes of the same sections, n samples each, sample by sample side by
// side: each computes exactly what its own run() would (the same steps, the
// same flushes), but the processor overlaps the two recursions. `x` and `y`
// point at each pass's first sample, and move by their steps.
template <size_t Count>
void stepSideBySide (const Biquad* sectionsX, const Biquad* sectionsY, size_t count, SectionPass::Snapshot& a,
                     double* x, std::ptrdiff_t stepX, SectionPass::Snapshot& b, double* y, std::ptrdiff_t stepY,
                     std::ptrdiff_t n)
{
    SectionState sa[Count], sb[Count];
    std::copy_n (a.state.data(), count, sa);
    std::copy_n (b.state.data(), count, sb);
    auto flush = [count] (SectionState* st)
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (std::abs (st[i].s1) < negligibleState)
                st[i].s1 = 0.0;
            if (std::abs (st[i].s2) < negligibleState)
                st[i].s2 = 0.0;
        }
    };
    for (std::ptrdiff_t done = 0; done < n;)
    {
        const std::ptrdiff_t length = std::min ({ flushBlock - a.sinceFlush, flushBlock - b.sinceFlush, n - done });
        for (std::ptrdiff_t t = 0; t < length; ++t, x += stepX, y += stepY)
        {
            *x = stepSections (*x, sectionsX, sa, Count);
            *y = stepSections (*y, sectionsY, sb, Count);
        }
        done += length;
        a.sinceFlush += length;
        b.sinceFlush += length;
        if (a.sinceFlush == flushBlock)
        {
            a.sinceFlush = 0;
            flush (sa);
        }
        if (b.sinceFlush == flushBlock)
        {
            b.sinceFlush = 0;
            flush (sb);
        }
    }
    std::copy_n (sa, count, a.state.data());
    std::copy_n (sb, count, b.state.data());
}

// first.run (x, nx, stepX) and second.run (y, ny, stepY), passes of
// `sectionsX` and `sectionsY`, side by side as far as both go; whatever one
// buffer has beyond the other runs on its own. Only four sections (every
// band's count) are fixed at compile time, so that both states fit in
// registers; other counts run one pass after the other.
void runSideBySide (const BiquadSections& sectionsX, SectionPass& first, double* x, std::ptrdiff_t nx,
                    std::ptrdiff_t stepX, const BiquadSections& sectionsY, SectionPass& second, double* y,
                    std::ptrdiff_t ny, std::ptrdiff_t stepY)
{
    if (sectionsX.size() != 4 || sectionsY.size() != 4)
    {
        first.run (x, nx, stepX);
        second.run (y, ny, stepY);
        return;
    }
    const std::ptrdiff_t common = std::min (nx, ny);
    auto a = first.snapshot(), b = second.snapshot();
    stepSideBySide<4> (sectionsX.data(), sectionsY.data(), 4, a, stepX > 0 ? x : x + (nx - 1), stepX, b,
                       stepY > 0 ? y : y + (ny - 1), stepY, common);
    first.restore (a);
    second.restore (b);
    // The rest of the longer one: its samples after (or, backward, before)
    // the common part.
    if (nx > common)
        first.run (stepX > 0 ? x + common : x, nx - common, stepX);
    if (ny > common)
        second.run (stepY > 0 ? y + common : y, ny - common, stepY);
}
} // namespace

struct ZeroPhaseBlockFilter::State
{
    const float* samples;
    int n;
    BiquadSections sections;
    int pad = 0;
    std::ptrdiff_t length = 0, numBlocks = 0;
    bool unfiltered = false; // too short or no sections: the finite copy itself
    bool swept = false;
    bool forwardKept = false; // the forward states are kept (the first pass has run)

    // Every block's forward state at its start and backward state at its end
    // (where the backward pass enters it), flat: sections.size() per block.
    std::vector<SectionState> forwardStates, backwardStates;
    std::vector<std::ptrdiff_t> forwardFlush, backwardFlush;

    // The blocks [cacheFirst, cacheEnd) made again by stretch(), in order.
    std::vector<double> cache;
    std::ptrdiff_t cacheFirst = 0, cacheEnd = 0;

    auto extended() const
    {
        const float* x = samples;
        return ReflectedSignal { [x] (std::ptrdiff_t i) { return finiteValue (x[i]); }, (std::ptrdiff_t) n,
                                 (std::ptrdiff_t) pad };
    }

    void keep (const SectionPass& pass, std::ptrdiff_t k, std::vector<SectionState>& states,
               std::vector<std::ptrdiff_t>& flush) const
    {
        const auto s = pass.snapshot();
        std::copy (s.state.begin(), s.state.end(), states.begin() + k * (std::ptrdiff_t) sections.size());
        flush[(size_t) k] = s.sinceFlush;
    }

    void resume (SectionPass& pass, std::ptrdiff_t k, const std::vector<SectionState>& states,
                 const std::vector<std::ptrdiff_t>& flush) const
    {
        const auto first = states.begin() + k * (std::ptrdiff_t) sections.size();
        pass.restore ({ { first, first + (std::ptrdiff_t) sections.size() }, flush[(size_t) k] });
    }

    std::ptrdiff_t blockEnd (std::ptrdiff_t k) const { return std::min (length, (k + 1) * zeroPhaseBlock); }

    // Whether `other` filters the same signal in the same blocks and has not
    // run its first pass yet, so that the two first passes can run together.
    bool canRunFirstPassWith (const State& other) const
    {
        return &other != this && ! other.unfiltered && ! other.forwardKept && other.samples == samples && other.n == n
               && other.pad == pad;
    }

    // Blocks [first, last) of the filtered extended signal into `into`, one
    // after another, from the kept states: the same passes over the same
    // values as the sweep. The forward pass over one block runs side by side
    // with the backward pass over the block before.
    void makeBlocks (std::ptrdiff_t first, std::ptrdiff_t last, double* into) const
    {
        SectionPass forward (sections), backward (sections);
        auto blockAt = [&] (std::ptrdiff_t k) { return into + (k - first) * zeroPhaseBlock; };
        auto forwardInto = [&] (std::ptrdiff_t k)
        {
            extended().fill (k * zeroPhaseBlock, blockEnd (k), blockAt (k));
            resume (forward, k, forwardStates, forwardFlush);
        };
        forwardInto (first);
        forward.run (into, blockEnd (first) - first * zeroPhaseBlock, 1);
        for (std::ptrdiff_t k = first; k < last; ++k)
        {
            resume (backward, k, backwardStates, backwardFlush);
            const std::ptrdiff_t size = blockEnd (k) - k * zeroPhaseBlock;
            if (k + 1 < last)
            {
                forwardInto (k + 1);
                runSideBySide (sections, forward, blockAt (k + 1), blockEnd (k + 1) - (k + 1) * zeroPhaseBlock, 1,
                               sections, backward, blockAt (k), size, -1);
            }
            else
                backward.run (blockAt (k), size, -1);
        }
    }
};

ZeroPhaseBlockFilter::ZeroPhaseBlockFilter (const float* samples, int numSamples, BiquadSections sections, int minPad)
    : state (std::make_unique<State>())
{
    auto& s = *state;
    s.samples = samples;
    s.n = std::max (0, numSamples);
    s.sections = std::move (sections);
    s.unfiltered = s.n < 2 || s.sections.empty();
    if (! s.unfiltered)
        s.pad = reflectionPad (s.n, (int) s.sections.size(), minPad);
    s.length = s.n + 2 * (std::ptrdiff_t) s.pad;
    s.numBlocks = (s.length + zeroPhaseBlock - 1) / zeroPhaseBlock;
}

ZeroPhaseBlockFilter::~ZeroPhaseBlockFilter() = default;
ZeroPhaseBlockFilter::ZeroPhaseBlockFilter (ZeroPhaseBlockFilter&&) noexcept = default;
ZeroPhaseBlockFilter& ZeroPhaseBlockFilter::operator= (ZeroPhaseBlockFilter&&) noexcept = default;

int ZeroPhaseBlockFilter::size() const noexcept { return state->n; }

void ZeroPhaseBlockFilter::sweep (int overlap, const BlockConsumer& consume, ZeroPhaseBlockFilter* alongside)
{
    auto& s = *state;
    overlap = std::max (0, overlap);
    // Block k of the extended signal sits at the start of `buffer`, followed
    // by the first `overlap` values of the blocks after it.
    std::vector<double> buffer ((size_t) (zeroPhaseBlock + overlap));
    const auto extended = s.extended();
    s.swept = true;

    if (s.unfiltered)
    {
        for (std::ptrdiff_t k = s.numBlocks - 1; k >= 0; --k)
        {
            const std::ptrdiff_t from = k * zeroPhaseBlock, to = s.blockEnd (k);
            extended.fill (from, std::min<std::ptrdiff_t> (s.n, to + overlap), buffer.data());
            if (consume)
                consume ((int) from, (int) to, buffer.data());
        }
        return;
    }

    s.backwardStates.assign ((size_t) s.numBlocks * s.sections.size(), {});
    s.backwardFlush.assign ((size_t) s.numBlocks, 0);

    // The forward pass once over everything, keeping its state at every
    // block; then from the end, block by block, the forward pass again from
    // that state and the backward pass over its result, as
    // zeroPhaseFilterExcerpts does. Blocks holding only the head's padding
    // need no backward pass. The other filter's first pass, if it can, runs
    // side by side with this one's over a copy of the same blocks.
    SectionPass forward (s.sections);
    if (! s.forwardKept)
    {
        State* other =
            alongside != nullptr && s.canRunFirstPassWith (*alongside->state) ? alongside->state.get() : nullptr;
        std::vector<double> otherBuffer;
        std::optional<SectionPass> otherForward;
        for (State* f : { &s, other })
            if (f != nullptr)
            {
                f->forwardStates.assign ((size_t) f->numBlocks * f->sections.size(), {});
                f->forwardFlush.assign ((size_t) f->numBlocks, 0);
                f->forwardKept = true;
            }
        if (other != nullptr)
        {
            otherBuffer.resize ((size_t) zeroPhaseBlock);
            otherForward.emplace (other->sections);
        }
        for (std::ptrdiff_t k = 0; k < s.numBlocks; ++k)
        {
            s.keep (forward, k, s.forwardStates, s.forwardFlush);
            const std::ptrdiff_t from = k * zeroPhaseBlock, to = s.blockEnd (k);
            extended.fill (from, to, buffer.data());
            if (other == nullptr)
            {
                forward.run (buffer.data(), to - from, 1);
                continue;
            }
            other->keep (*otherForward, k, other->forwardStates, other->forwardFlush);
            std::copy_n (buffer.data(), to - from, otherBuffer.data());
            runSideBySide (s.sections, forward, buffer.data(), to - from, 1, other->sections, *otherForward,
                           otherBuffer.data(), to - from, 1);
        }
    }

    // The forward pass over block k - 1 runs side by side with the backward
    // pass over block k: two independent recursions keep the processor busy
    // where one waits on itself.
    std::vector<double> next ((size_t) (zeroPhaseBlock + overlap));
    SectionPass backward (s.sections);
    const std::ptrdiff_t firstBlock = s.pad / zeroPhaseBlock;
    const std::ptrdiff_t top = s.numBlocks - 1;
    if (top >= firstBlock)
    {
        s.resume (forward, top, s.forwardStates, s.forwardFlush);
        extended.fill (top * zeroPhaseBlock, s.blockEnd (top), buffer.data());
        forward.run (buffer.data(), s.blockEnd (top) - top * zeroPhaseBlock, 1);
    }
    for (std::ptrdiff_t k = top; k >= firstBlock; --k)
    {
        s.keep (backward, k, s.backwardStates, s.backwardFlush);
        const std::ptrdiff_t from = k * zeroPhaseBlock, to = s.blockEnd (k);
        if (k > firstBlock)
        {
            s.resume (forward, k - 1, s.forwardStates, s.forwardFlush);
            extended.fill (from - zeroPhaseBlock, from, next.data());
            runSideBySide (s.sections, forward, next.data(), zeroPhaseBlock, 1, s.sections, backward, buffer.data(),
                           to - from, -1);
        }
        else
            backward.run (buffer.data(), to - from, -1);

        const std::ptrdiff_t begin = std::max<std::ptrdiff_t> (from, s.pad) - s.pad;
        const std::ptrdiff_t end = std::min<std::ptrdiff_t> (to, s.pad + s.n) - s.pad;
        if (end > begin && consume)
            consume ((int) begin, (int) end, buffer.data() + (begin + s.pad - from));
        if (overlap > 0)
            std::copy_n (buffer.data(), overlap, next.data() + zeroPhaseBlock);
        std::swap (buffer, next);
    }
}

const double* ZeroPhaseBlockFilter::stretch (int begin, int end) const
{
    auto& s = *state;
    if (end <= begin)
        return nullptr;
    if (! s.swept)
        const_cast<ZeroPhaseBlockFilter*> (this)->sweep (0, {});
    if (s.unfiltered)
    {
        s.cache.resize ((size_t) std::max (0, end - begin));
        s.extended().fill (begin, end, s.cache.data());
        return s.cache.data();
    }

    const std::ptrdiff_t first = (begin + (std::ptrdiff_t) s.pad) / zeroPhaseBlock;
    const std::ptrdiff_t last = std::max (first, (end - 1 + (std::ptrdiff_t) s.pad) / zeroPhaseBlock) + 1;
    if (first < s.cacheFirst || last > s.cacheEnd)
    {
        // Stretches are mostly read in order, a little back and forth (before
        // and after a place, then the next place): the blocks just behind a
        // stretch that follows on are kept, up to keptBehind of them. Blocks
        // already made move to their new place; only the others are made.
        const std::ptrdiff_t from =
            s.cacheFirst < first && first <= s.cacheEnd ? std::max (s.cacheFirst, first - keptBehind) : first;
        const auto needed = (size_t) ((last - from) * zeroPhaseBlock);
        if (s.cache.size() < needed)
            s.cache.resize (needed);
        std::ptrdiff_t keptFirst = std::max (from, s.cacheFirst), keptEnd = std::min (last, s.cacheEnd);
        if (keptFirst < keptEnd)
            std::memmove (s.cache.data() + (keptFirst - from) * zeroPhaseBlock,
                          s.cache.data() + (keptFirst - s.cacheFirst) * zeroPhaseBlock,
                          (size_t) ((keptEnd - keptFirst) * zeroPhaseBlock) * sizeof (double));
        else
            keptFirst = keptEnd = last;
        if (from < keptFirst)
            s.makeBlocks (from, keptFirst, s.cache.data());
        if (keptEnd < last)
            s.makeBlocks (keptEnd, last, s.cache.data() + (keptEnd - from) * zeroPhaseBlock);
        s.cacheFirst = from;
        s.cacheEnd = last;
    }
    return s.cache.data() + (begin + s.pad - s.cacheFirst * zeroPhaseBlock);
}

FrameEnergiesFromEnd::FrameEnergiesFromEnd (int numSamples, int frameLength, int frameHop)
    : n (numSamples),
      length (frameLength),
      hop (frameHop)
{
    if (n < 1 || length <= 0 || hop <= 0)
        return;
    window.resize ((size_t) length);
    for (int k = 0; k < length; ++k)
        window[(size_t) k] = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * k / length));
    const int numFrames = (n - 1) / hop + 1;
    energies.resize ((size_t) numFrames);
    next = numFrames - 1;
}

void FrameEnergiesFromEnd::add (int begin, int end, const double* values)
{
    // Every frame reading nothing below `begin` can be summed now, exactly as
    // frameEnergies sums it. The frames still to do start below `end` (the
    // previous block's first sample), so none reads past end + overlap().
    (void) end;
    for (; next >= 0; --next)
    {
        const int start = next * hop - length / 2;
        if (std::max (0, start) < begin)
            break;
        const int kBegin = std::max (0, -start);
        const int kEnd = std::min (length, n - start);
        double sum = 0.0;
        for (int k = kBegin; k < kEnd; ++k)
        {
            const double v = values[start + k - begin] * window[(size_t) k];
            sum += v * v;
        }
        energies[(size_t) next] = static_cast<float> (sum);
    }
}

SlidingUpperMedian::SlidingUpperMedian (const std::vector<float>& values, int firstFrom, int windowWidth,
                                        int minimumCount)
    : env (values),
      from (firstFrom),
      width (windowWidth),
      minCount (minimumCount)
{
    sorted.reserve ((size_t) std::max (width, 0));
}

MedianResult<float> SlidingUpperMedian::next()
{
    // As slidingUpperMedians: the window clipped to the envelope; both ends
    // only ever move right.
    const int size = static_cast<int> (env.size());
    const int begin = std::clamp (from + j, 0, size);
    const int end = std::clamp (from + j + width, begin, size);
    ++j;

    if (begin >= windowEnd)
    {
        sorted.assign (env.begin() + begin, env.begin() + end);
        std::sort (sorted.begin(), sorted.end());
    }
    else
    {
        for (int k = windowBegin; k < begin; ++k)
            sorted.erase (std::lower_bound (sorted.begin(), sorted.end(), env[(size_t) k]));
        for (int k = windowEnd; k < end; ++k)
            sorted.insert (std::upper_bound (sorted.begin(), sorted.end(), env[(size_t) k]), env[(size_t) k]);
    }
    windowBegin = begin;
    windowEnd = end;

    const int n = end - begin;
    if (n >= 1 && n >= minCount)
        return { sorted[(size_t) (n / 2)], true };
    return {};
}

} // namespace qarn::offline
