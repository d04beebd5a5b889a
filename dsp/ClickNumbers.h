#pragma once

#include "FilterRoutines.h"

#include <climits>
#include <cmath>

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

/** A duration in ms as a sample count at rate fs: lround (ms * 0.001 * fs),
    the routine the pop code shares. */
using offline::msToSamples;

} // namespace qarn::offline::clicks
