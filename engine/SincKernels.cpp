#include "SincKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qarn::offline
{
namespace
{
// JUCE keeps its windowed-sinc table (10001 values, 100 per zero crossing)
// private to the interpolator. An explicit instantiation may name a private
// member, so this template hands out the table's address: the kernels below
// then use the very values JUCE's interpolator uses, not a recomputation that
// would differ in the last bits.
const float* juceSincTable() noexcept;

template <const float* table>
struct JuceSincTableAccess
{
    friend const float* juceSincTable() noexcept { return table; }
};
template struct JuceSincTableAccess<juce::Interpolators::WindowedSincTraits::lookupTable>;

constexpr int tableStepsPerCrossing = 100;

/** The continuous windowed sinc at `x` zero crossings from its centre: the
    table read with linear interpolation between its entries. */
double windowedSincAt (double x) noexcept
{
    const double distance = std::abs (x);
    if (distance == 0.0)
        return 1.0;
    if (distance >= static_cast<double> (sincCrossings))
        return 0.0;
    const double position = distance * tableStepsPerCrossing;
    const double below = std::floor (position);
    const auto index = static_cast<int> (below);
    const float* table = juceSincTable();
    return table[index] + (position - below) * (static_cast<double> (table[index + 1]) - table[index]);
}
} // namespace

int sincTapCount (double cutoffScale) noexcept
{
    return 2 * static_cast<int> (std::ceil (static_cast<double> (sincCrossings) / cutoffScale - 1e-9));
}

void narrowSincKernel (float offset, float* weights) noexcept
{
    // JUCE's loop, step for step: the table position is found at the first
    // tap and again where the sinc's argument turns non-negative, and moves
    // by one crossing per tap in between, keeping the fraction it found.
    const float* table = juceSincTable();
    const auto crossings = static_cast<float> (sincCrossings);
    float firstFraction = 0.0f;
    float lastPosition = -1.0f;
    int index = 0;
    int sign = -1;

    for (int i = -sincCrossings; i < sincCrossings; ++i)
    {
        const float position = (1.0f - offset) + static_cast<float> (i);
        if (i == -sincCrossings || (position >= 0.0f && lastPosition < 0.0f))
        {
            const float scaled = (position >= 0.0f ? position : -position) * 100.0f;
            const float below = std::floor (scaled);
            index = static_cast<int> (below);
            firstFraction = scaled - below;
            sign = position < 0.0f ? -1 : 1;
        }

        float weight = 0.0f;
        if (position == 0.0f)
            weight = 1.0f;
        else if (position < crossings && position > -crossings)
            weight = table[index] + firstFraction * (table[index + 1] - table[index]);
        weights[i + sincCrossings] = weight;

        lastPosition = position;
        index += tableStepsPerCrossing * sign;
    }
    // JUCE's loop has one more step (i = 100), whose argument is never below
    // 100 crossings: it adds nothing.
}

void wideSincKernel (float offset, double cutoffScale, float* weights) noexcept
{
    const int taps = sincTapCount (cutoffScale);
    const int half = taps / 2;
    for (int t = 0; t < taps; ++t)
    {
        // Distance of tap t from the centre, in input samples (see the header).
        const double distance = static_cast<double> (t - half) + static_cast<double> (1.0f - offset);
        weights[t] = static_cast<float> (cutoffScale * windowedSincAt (cutoffScale * distance));
    }
}

} // namespace qarn::offline
