#pragma once

// The windowed-sinc kernels of the rate converter. The narrow kernel is JUCE's
// 200-point interpolator, weight for weight; the wide one lowers the cut-off
// for conversions that must remove everything above the output's Nyquist.

namespace qarn::offline
{

/** Zero crossings of the sinc on either side of its centre. */
constexpr int sincCrossings = 100;

/** Taps of the kernel whose cut-off is `cutoffScale` times the input's Nyquist
    (1 for the narrow kernel): 2 * ceil(100 / cutoffScale). */
int sincTapCount (double cutoffScale) noexcept;

/** [any thread] The 200 weights JUCE's WindowedSincInterpolator gives its
    history when the sub-sample position is `offset`: weight t multiplies the
    history sample t places after the oldest of the 200 (the newest is t = 199).
    Same table, same single-precision arithmetic, so the weights are equal to
    the bit. Allocates nothing. */
void narrowSincKernel (float offset, float* weights) noexcept;

/** [any thread] The kernel with the cut-off lowered to `cutoffScale` (0 < scale
    < 1) of the input's Nyquist and stretched by 1 / cutoffScale, so that its
    gain at 0 Hz stays one. It is centred where the narrow kernel is, for the
    same `offset`; weight t multiplies the sample sincTapCount (scale) / 2 - 100
    places before the narrow kernel's first one, plus t. Writes
    sincTapCount (cutoffScale) weights. Allocates nothing. */
void wideSincKernel (float offset, double cutoffScale, float* weights) noexcept;

} // namespace qarn::offline
