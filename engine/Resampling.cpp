#include "Resampling.h"

#include "SincConverter.h"
#include "SincKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

namespace qarn::offline
{
namespace
{
// Latency of the interpolator, in input samples: an output is computed from
// 100 inputs on either side of its position, so it appears 100 inputs late.
constexpr double interpolatorLatency = static_cast<double> (sincCrossings);

// The exact plan delays the input by whole common periods; beyond this many
// outputs that delay costs more than rounding the latency does.
constexpr std::int64_t maxExactDropOutputs = 16384;

// Rates at and above this cannot be rounded to a 64-bit integer reliably.
constexpr double largestWholeRate = 9.0e15;

bool isUsableRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0; }

bool isWholeNumber (double value, std::int64_t rounded) noexcept
{
    return std::abs (value - static_cast<double> (rounded)) <= 1e-6;
}

/** The exact plan, or dropOutputs = 0 when the common period is too long. */
LatencyPlan exactPlan (std::int64_t a, std::int64_t b, std::int64_t k) noexcept
{
    const auto g = std::gcd (a, b);
    const auto p = a / g; // input samples of one common period
    const auto q = b / g; // output samples of the same period
    const auto periods = (k + p - 1) / p;
    const auto drop = periods * q;
    const auto pad = p * periods - k;
    if (drop < 1 || drop > maxExactDropOutputs || pad > INT_MAX)
        return {};
    return { static_cast<int> (drop), static_cast<int> (pad) };
}

/** The modules count samples in 32-bit ints; a longer result cannot be used. */
void requireIntCount (double count)
{
    if (! (count < static_cast<double> (INT_MAX)))
        throw std::length_error ("resampled signal would exceed a 32-bit sample count");
}
} // namespace

LatencyPlan makeLatencyPlan (double fromRate, double toRate) noexcept
{
    if (! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return {};

    if (fromRate < largestWholeRate && toRate < largestWholeRate)
    {
        const auto a = std::llround (fromRate);
        const auto b = std::llround (toRate);
        const auto k = std::llround (interpolatorLatency);
        if (a > 0 && b > 0 && isWholeNumber (fromRate, a) && isWholeNumber (toRate, b)
            && isWholeNumber (interpolatorLatency, k))
        {
            if (const auto plan = exactPlan (a, b, k); plan.dropOutputs > 0)
                return plan;
        }
    }

    // The latency in output samples, rounded: the output is then off by less
    // than half an output sample.
    const double dropExact = interpolatorLatency / (fromRate / toRate);
    return { static_cast<int> (std::llround (std::min (dropExact, static_cast<double> (INT_MAX)))), 0 };
}

std::vector<float> resample (const std::vector<float>& input, double fromRate, double toRate)
{
    return resample (input.data(), input.size(), fromRate, toRate);
}

namespace
{
/** The length of the converted signal: 0 when there is nothing to convert. */
int convertedLength (const float* input, size_t size, double fromRate, double toRate)
{
    if (size == 0 || input == nullptr)
        return 0;
    if (std::abs (fromRate - toRate) < 1e-6)
    {
        requireIntCount (static_cast<double> (size));
        return static_cast<int> (size);
    }
    if (! isUsableRate (fromRate) || ! isUsableRate (toRate))
        return 0;
    const double exactLength = static_cast<double> (size) * toRate / fromRate;
    requireIntCount (exactLength);
    return static_cast<int> (std::llround (exactLength));
}
} // namespace

std::vector<float> resample (const float* input, size_t size, double fromRate, double toRate)
{
    std::vector<float> output (static_cast<size_t> (convertedLength (input, size, fromRate, toRate)));
    resampleInto (input, size, fromRate, toRate, output.data(), static_cast<int> (output.size()));
    return output;
}

int resampleInto (const float* input, size_t size, double fromRate, double toRate, float* output, int capacity)
{
    const int count = std::min (convertedLength (input, size, fromRate, toRate), std::max (capacity, 0));
    if (count < 1)
        return 0;
    if (std::abs (fromRate - toRate) < 1e-6)
    {
        std::copy (input, input + count, output);
        return count;
    }
    const auto plan = makeLatencyPlan (fromRate, toRate);
    requireIntCount (static_cast<double> (plan.dropOutputs) + count);
    convertWithSinc ({ input, size, plan.padInputs }, fromRate, toRate, plan.dropOutputs, output, count);
    return count;
}

} // namespace qarn::offline
