#include "FilterRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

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
// after every block, so silence settles to exact zeros.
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

// Every section advances one sample before the next sample enters: the same
// arithmetic as one whole pass per section, but the sections' recursions
// overlap in the processor and the signal is streamed once. `step` is +1 to run
// from the first sample to the last, -1 to run from the last to the first (the
// backward half of a zero-phase filter, without reversing the signal).
// `Count` > 0 fixes the number of sections at compile time, so that their
// states live in registers.
template <size_t Count>
void runSectionsOver (double* x, std::ptrdiff_t n, std::ptrdiff_t step, const BiquadSections& sections)
{
    const size_t count = Count > 0 ? Count : sections.size();
    std::vector<SectionState> dynamicState (Count > 0 ? 0 : count);
    SectionState fixedState[Count > 0 ? Count : 1];
    SectionState* state = Count > 0 ? fixedState : dynamicState.data();

    double* sample = step > 0 ? x : x + (n - 1);
    for (std::ptrdiff_t done = 0; done < n; done += flushBlock)
    {
        const std::ptrdiff_t blockLength = std::min (flushBlock, n - done);
        for (std::ptrdiff_t t = 0; t < blockLength; ++t, sample += step)
            *sample = stepSections (*sample, sections.data(), state, count);

        for (size_t i = 0; i < count; ++i)
        {
            if (std::abs (state[i].s1) < negligibleState)
                state[i].s1 = 0.0;
            if (std::abs (state[i].s2) < negligibleState)
                state[i].s2 = 0.0;
        }
    }
}

void runSectionsInDirection (double* x, std::ptrdiff_t n, std::ptrdiff_t step, const BiquadSections& sections)
{
    if (n < 1 || sections.empty())
        return;
    switch (sections.size())
    {
        case 2:
            runSectionsOver<2> (x, n, step, sections);
            break;
        case 4:
            runSectionsOver<4> (x, n, step, sections);
            break;
        default:
            runSectionsOver<0> (x, n, step, sections);
            break;
    }
}
} // namespace

void runSections (std::vector<double>& x, const BiquadSections& sections)
{
    runSectionsInDirection (x.data(), (std::ptrdiff_t) x.size(), 1, sections);
}

void zeroPhaseFilter (std::vector<double>& x, const BiquadSections& sections, int minPad)
{
    const int n = static_cast<int> (x.size());
    if (n < 2 || sections.empty())
        return;

    // Odd reflection about the end samples continues the signal's level and
    // slope, so the filters start and end without a step transient.
    const int numSections = static_cast<int> (sections.size());
    const int pad = std::min (std::max (96 * numSections, minPad), n - 1);

    std::vector<double> extended (static_cast<std::size_t> (n + 2 * pad));
    for (int i = 0; i < pad; ++i)
        extended[(size_t) i] = 2.0 * x[0] - x[(size_t) (pad - i)];
    std::copy (x.begin(), x.end(), extended.begin() + pad);
    for (int j = 0; j < pad; ++j)
        extended[(size_t) (n + pad + j)] = 2.0 * x[(size_t) (n - 1)] - x[(size_t) (n - 2 - j)];

    // Forward, then backward over the result: the phase shifts cancel.
    const auto length = (std::ptrdiff_t) extended.size();
    runSectionsInDirection (extended.data(), length, 1, sections);
    runSectionsInDirection (extended.data(), length, -1, sections);

    std::copy (extended.begin() + pad, extended.begin() + pad + n, x.begin());
}

void zeroPhaseBandFilter (std::vector<double>& x, double fs, double lowHz, double highHz)
{
    const double limit = 0.95 * fs / 2.0;
    BiquadSections sections;
    if (highHz > 0.0 && highHz < limit)
        designButterworth (fs, highHz, 4, false, sections);
    if (lowHz > 0.0 && lowHz < limit)
        designButterworth (fs, lowHz, 4, true, sections);
    zeroPhaseFilter (x, sections, 0);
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
    const int size = static_cast<int> (env.size());
    std::vector<float> sorted; // the values of env[windowBegin, windowEnd), in order
    sorted.reserve ((size_t) std::max (width, 0));

    int windowBegin = 0, windowEnd = 0;
    for (int j = 0; j < count; ++j)
    {
        // The window clipped to the envelope; both ends only ever move right.
        const int begin = std::clamp (from + j, 0, size);
        const int end = std::clamp (from + j + width, begin, size);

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
            medians[(size_t) j] = { sorted[(size_t) (n / 2)], true };
    }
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
    const int n = static_cast<int> (x.size());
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
    const int begin = std::max (0, from);
    const int end = std::min (to, static_cast<int> (x.size()));
    if (end <= begin)
        return 0.0;

    double sum = 0.0;
    for (int k = begin; k < end; ++k)
        sum += x[(size_t) k] * x[(size_t) k];
    return sum / (end - begin);
}

} // namespace qarn::offline
