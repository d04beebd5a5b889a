#pragma once

#include <cmath>
#include <limits>

// The per-sample formula of the output blend, shared by the file that SAVE
// writes and by what PROCESSED plays, so that both give the same floats for the
// same knobs: they must compile from the same expression, in float.

namespace qarn::offline
{

/** [any thread] A sample that is not finite counts as silence, so a NaN in a
    file reaches neither the speakers nor a saved file. No allocation. */
inline float finiteOrZero (float sample) noexcept { return std::isfinite (sample) ? sample : 0.0f; }

/** [any thread] ((1 - mix) * dry + mix * wet) * gain, in float, for finite
    dry and wet. A gain that carries a sample near the float range past it
    would give infinity: the result keeps its sign at the largest float instead,
    so nothing non-finite is ever written or played (NaN, which only a zero
    gain times an overflow could give, becomes 0). No allocation. */
inline float blendSample (float dry, float wet, float mix, float gain) noexcept
{
    const float result = ((1.0f - mix) * dry + mix * wet) * gain;
    if (std::isfinite (result))
        return result;
    return std::isnan (result) ? 0.0f : std::copysign (std::numeric_limits<float>::max(), result);
}

} // namespace qarn::offline
