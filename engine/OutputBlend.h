#pragma once

#include <cmath>

// The per-sample formula of the output blend, shared by the file that SAVE
// writes and by what PROCESSED plays, so that both give the same floats for the
// same knobs: they must compile from the same expression, in float.

namespace qarn::offline
{

/** [any thread] A sample that is not finite counts as silence, so a NaN in a
    file reaches neither the speakers nor a saved file. No allocation. */
inline float finiteOrZero (float sample) noexcept { return std::isfinite (sample) ? sample : 0.0f; }

/** [any thread] ((1 - mix) * dry + mix * wet) * gain, in float. No allocation. */
inline float blendSample (float dry, float wet, float mix, float gain) noexcept
{
    return ((1.0f - mix) * dry + mix * wet) * gain;
}

} // namespace qarn::offline
