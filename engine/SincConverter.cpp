#include "SincConverter.h"

#include "SincKernels.h"

#include "dsp/ModuleSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace qarn::offline
{
namespace
{
// JUCE's interpolator keeps the last 200 inputs; a fresh one starts with 200
// zeros, which come before the input here.
constexpr std::int64_t historyLength = 2 * sincCrossings;

// The dot products run over this many lanes at once, so kernels are padded
// with zero weights to a multiple of it.
constexpr int lanes = 16;

// Kernels of one common period are kept when they fit in this many floats.
constexpr std::int64_t maxTableFloats = std::int64_t { 1 } << 22;

// Kernels kept per phase: its first position and one drifted by rounding.
constexpr std::int64_t slotsPerPhase = 2;

// Above the working rate, a conversion down uses the wide kernel.
constexpr double highestNarrowKernelRate = workingRate;

/** Output samples of one common period of the two rates, or 0 when the rates
    are not whole numbers. */
std::int64_t commonPeriodOutputs (double fromRate, double toRate) noexcept
{
    if (fromRate >= 9.0e15 || toRate >= 9.0e15)
        return 0;
    const auto a = std::llround (fromRate);
    const auto b = std::llround (toRate);
    if (std::abs (fromRate - static_cast<double> (a)) > 1e-6 || std::abs (toRate - static_cast<double> (b)) > 1e-6)
        return 0;
    return b / std::gcd (a, b);
}

/** Kernels by sub-sample position: one per phase of the common period, made
    when the phase first occurs, or one made for every output. */
class KernelSource
{
public:
    KernelSource (double cutoffScale, std::int64_t phases)
        : scale (cutoffScale),
          taps (sincTapCount (cutoffScale)),
          stride ((taps + lanes - 1) / lanes * lanes),
          scratch (static_cast<size_t> (stride), 0.0f)
    {
        if (phases > 0 && phases * slotsPerPhase * stride <= maxTableFloats)
        {
            table.assign (static_cast<size_t> (phases * slotsPerPhase * stride), 0.0f);
            keys.assign (static_cast<size_t> (phases * slotsPerPhase), std::numeric_limits<float>::quiet_NaN());
        }
    }

    int kernelLength() const noexcept { return stride; }
    int halfWidth() const noexcept { return taps / 2; }
    std::int64_t phaseCount() const noexcept { return static_cast<std::int64_t> (keys.size()) / slotsPerPhase; }

    /** The kernel for `offset` at `phase` of the common period. */
    const float* kernel (std::int64_t phase, float offset)
    {
        if (keys.empty())
            return make (offset, scratch.data());

        // JUCE advances the position in double, which drifts by rounding steps
        // over a long signal; now and then a phase's position then rounds to
        // the neighbouring float, whose kernel takes the phase's second slot.
        // The kernels depend on the position only through 1 - offset (in
        // float), which also makes every tiny offset near a whole sample one.
        const float key = 1.0f - offset;
        for (int slot = 0; slot < slotsPerPhase; ++slot)
        {
            const auto s = static_cast<size_t> (phase * slotsPerPhase + slot);
            float* stored = table.data() + s * static_cast<size_t> (stride);
            if (keys[s] == key)
                return stored;
            if (std::isnan (keys[s]))
            {
                keys[s] = key;
                return make (offset, stored);
            }
        }
        return make (offset, scratch.data());
    }

private:
    const float* make (float offset, float* weights) const noexcept
    {
        if (scale < 1.0)
            wideSincKernel (offset, scale, weights);
        else
            narrowSincKernel (offset, weights);
        return weights;
    }

    double scale;
    int taps;
    int stride;
    std::vector<float> scratch;
    std::vector<float> table;
    std::vector<float> keys; // 1 - offset of each slot's kernel; NaN while empty
};

/** The samples a kernel starting at stream position `first` reads, where the
    stream is the interpolator's history zeros followed by the padded input:
    a pointer into the input when the kernel lies inside it, otherwise a copy
    with zeros around it. */
class StreamWindow
{
public:
    StreamWindow (const PaddedInput& in, int length)
        : input (in),
          window (static_cast<size_t> (length), 0.0f)
    {
    }

    const float* at (std::int64_t first)
    {
        const auto start = first - historyLength - input.leadZeros;
        const auto size = static_cast<std::int64_t> (input.size);
        const auto length = static_cast<std::int64_t> (window.size());
        if (start >= 0 && start + length <= size)
            return input.samples + start;

        std::fill (window.begin(), window.end(), 0.0f);
        const auto from = std::max<std::int64_t> (start, 0);
        const auto to = std::min (start + length, size);
        if (from < to)
            std::copy (input.samples + from, input.samples + to, window.begin() + (from - start));
        return window.data();
    }

private:
    PaddedInput input;
    std::vector<float> window;
};

// The clones are chosen by an ifunc resolver while the program is loaded; a
// ThreadSanitizer build cannot run code that early, so it keeps the baseline.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define ORVALIN_WIDE_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
#define ORVALIN_WIDE_VECTOR_CLONES
#endif

/** Sum of kernel[t] * samples[t]. The additions run in `lanes` separate sums
    added together at the end, an order that does not depend on the vector
    width, so every machine computes the same result. */
inline float dotProduct (const float* kernel, const float* samples, int length) noexcept
{
    float sums[lanes] = {};
    for (int t = 0; t < length; t += lanes)
        for (int k = 0; k < lanes; ++k)
            sums[k] += kernel[t + k] * samples[t + k];

    for (int width = lanes / 2; width > 0; width /= 2)
        for (int k = 0; k < width; ++k)
            sums[k] += sums[k + width];
    return sums[0];
}

/** The output loop, compiled for the x86-64 baseline, AVX2 and AVX-512 (the
    best the processor has is chosen when the program starts); all give the
    same numbers. */
ORVALIN_WIDE_VECTOR_CLONES
void convolve (KernelSource& kernels, StreamWindow& stream, double ratio, int skip, float* output, int count)
{
    const int length = kernels.kernelLength();
    const std::int64_t firstTapBehind = sincCrossings + kernels.halfWidth();
    const auto phases = kernels.phaseCount();

    // JUCE's state: the position within the current input sample, and how many
    // samples (history included) it has taken in.
    double position = 1.0;
    std::int64_t taken = historyLength;
    std::int64_t phase = 0;

    for (int j = 0; j < skip + count; ++j)
    {
        if (position >= 1.0)
        {
            // Taking k samples one by one subtracts 1.0 k times; each of those
            // subtractions is exact, so subtracting k at once is the same.
            const double whole = std::floor (position);
            taken += static_cast<std::int64_t> (whole);
            position -= whole;
        }
        if (j >= skip)
        {
            const float* kernel = kernels.kernel (phase, static_cast<float> (position));
            output[j - skip] = dotProduct (kernel, stream.at (taken - firstTapBehind), length);
        }
        position += ratio;
        if (++phase == phases)
            phase = 0;
    }
}
} // namespace

void convertWithSinc (const PaddedInput& input, double fromRate, double toRate, int skip, float* output, int count)
{
    const bool wide = fromRate > highestNarrowKernelRate && toRate < fromRate;
    KernelSource kernels (wide ? toRate / fromRate : 1.0, commonPeriodOutputs (fromRate, toRate));
    StreamWindow stream (input, kernels.kernelLength());
    convolve (kernels, stream, fromRate / toRate, skip, output, count);
}

} // namespace qarn::offline
