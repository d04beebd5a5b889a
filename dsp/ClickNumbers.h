#pragma once

#include <climits>
#include <cmath>
#include <vector>

// Conversions from the real-valued click settings to sample and frame counts.
// Settings may be absurd (huge, negative, not a number), so every conversion
// saturates at the int range instead of overflowing, and a value that is not a
// number becomes 0. Rounding halves away from zero, as lround does. (For the
// same reason, where the click code bounds a setting with std::max, the bound
// is the first argument: a setting that is not a number then yields the bound.)

namespace qarn::offline::clicks
{

inline int saturateToInt (double v) noexcept
{
    if (std::isnan (v))
        return 0;
    if (v >= (double) INT_MAX)
        return INT_MAX;
    if (v <= (double) INT_MIN)
        return INT_MIN;
    return (int) v;
}

inline int roundToInt (double v) noexcept { return saturateToInt (std::round (v)); }
inline int floorToInt (double v) noexcept { return saturateToInt (std::floor (v)); }
inline int ceilToInt (double v) noexcept { return saturateToInt (std::ceil (v)); }

/** A duration in ms as a sample count at rate fs: lround (ms * 0.001 * fs). */
inline int msToSamples (double ms, double fs) noexcept { return roundToInt (ms * 0.001 * fs); }

/** Copy of a channel in double with every infinite or NaN sample replaced by 0,
    so one bad sample cannot poison a filter's state. Allocates. */
inline std::vector<double> finiteCopy (const float* samples, int numSamples)
{
    std::vector<double> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
    return out;
}

} // namespace qarn::offline::clicks
