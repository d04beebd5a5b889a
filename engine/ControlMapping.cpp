/*
 * Turns control positions into restoration settings. Small per-knob functions map each knob to its
 * field in float, and settingsFromControls fills a record from them with no noise region.
 * applyNoiseSelection may then set that region from a selection. snapToKnob gives the value a knob
 * settles on, and positionsFor gives each starting point's knob positions.
 */
#include "ControlMapping.h"

#include <algorithm>
#include <cmath>

namespace qarn::offline
{

double snapToKnob (double value, const KnobRange& range) noexcept
{
    // NaN is tested first because it would pass through the rounding and std::clamp unchanged.
    if (std::isnan (value))
        return range.minimum;
    if (range.step > 0.0)
        value = range.minimum + range.step * std::floor ((value - range.minimum) / range.step + 0.5);
    return std::clamp (value, range.minimum, range.maximum);
}

float clickThresholdDbForSens (double sens) noexcept { return 18.0f - 0.1f * static_cast<float> (sens); }

float popCutHzForCut (double cut) noexcept { return std::clamp (static_cast<float> (cut), 40.0f, 120.0f); }

float denoiseFloorDbForAmount (double amount) noexcept
{
    const auto v = static_cast<float> (amount);
    if (v <= 0.0f)
        return 0.0f;
    if (v <= 50.0f)
        return -18.0f * v / 50.0f;
    // Two linear pieces meet at 50: amount 25 gives -9 dB, and amount 75 gives -18 - 6 = -24 dB.
    return -18.0f - 12.0f * (v - 50.0f) / 50.0f;
}

float denoiseSmoothingForKnob (double smoothing) noexcept
{
    // The initial 70 gives 0.7 * 0.2 + 0.8 = 0.94.
    return static_cast<float> (smoothing) / 100.0f * 0.2f + 0.8f;
}

float deessAmountDbForKnob (double amount) noexcept { return 0.12f * static_cast<float> (amount); }

RestorationSettings settingsFromControls (const ControlPositions& controls) noexcept
{
    RestorationSettings s;
    s.noiseRangeStart = -1.0;
    s.noiseRangeEnd = -1.0;
    s.declickEnabled = controls.declickEnabled;
    s.click.thresholdDb = clickThresholdDbForSens (controls.sens);
    s.depopEnabled = controls.depopEnabled;
    s.pop.cutHz = popCutHzForCut (controls.cut);
    s.denoise.floorDb = denoiseFloorDbForAmount (controls.denoiseAmount);
    s.denoise.smoothing = denoiseSmoothingForKnob (controls.smoothing);
    s.deessEnabled = controls.deessEnabled;
    s.deess.amount = deessAmountDbForKnob (controls.deessAmount);
    return s;
}

void applyNoiseSelection (RestorationSettings& settings, bool hasSelection, double a, double b, int numSamples,
                          double sampleRate) noexcept
{
    settings.noiseRangeStart = -1.0;
    settings.noiseRangeEnd = -1.0;
    // A negative or NaN sample rate fails the quotient test, and so does empty audio, leaving the
    // region cleared above.
    if (! hasSelection || numSamples <= 0 || ! (numSamples / sampleRate > 0.0))
        return;
    if (std::abs (b - a) > 0.001)
    {
        settings.noiseRangeStart = std::min (a, b);
        settings.noiseRangeEnd = std::max (a, b);
    }
}

StartingPointPositions positionsFor (StartingPoint point) noexcept
{
    switch (point)
    {
        case StartingPoint::natural:
            return { 15.0, 70.0 };
        case StartingPoint::standard:
            return { 42.0, 70.0 };
        case StartingPoint::strong:
            return { 76.0, 70.0 };
    }
    // Reached only for a value outside the three enumerators, which falls back to the knobs'
    // initial positions.
    return { knobs::sens.initial, knobs::smoothing.initial };
}

} // namespace qarn::offline
