#pragma once

#include "RestorationSettings.h"

// The one mapping from the user's controls (the window's knobs and switches, or
// the batch tool's options) to a RestorationSettings record. Both front ends call
// it, so equal control positions always give equal settings.

namespace qarn::offline
{

/** A knob's range, step and start position. */
struct KnobRange
{
    double minimum, maximum, step, initial;
};

namespace knobs
{
constexpr KnobRange sens { 0.0, 100.0, 1.0, 90.0 };
constexpr KnobRange cut { 40.0, 120.0, 1.0, 60.0 };
constexpr KnobRange denoiseAmount { 0.0, 100.0, 1.0, 50.0 };
constexpr KnobRange smoothing { 0.0, 100.0, 1.0, 70.0 };
constexpr KnobRange deessAmount { 0.0, 100.0, 1.0, 50.0 };
constexpr KnobRange dryWet { 0.0, 100.0, 1.0, 100.0 };
constexpr KnobRange outputDb { -24.0, 24.0, 0.5, 0.0 };
} // namespace knobs

/** The value a knob settles on when asked for `value`: snapped to the nearest
    step from the minimum, then clamped to the range (a slider's own rule).
    A value that is not a number settles on the minimum. */
double snapToKnob (double value, const KnobRange& range) noexcept;

/** Positions of the controls that reach the processing settings. */
struct ControlPositions
{
    bool declickEnabled = false;
    bool depopEnabled = false;
    bool deessEnabled = false;
    double sens = knobs::sens.initial;
    double cut = knobs::cut.initial;
    double denoiseAmount = knobs::denoiseAmount.initial;
    double smoothing = knobs::smoothing.initial;
    double deessAmount = knobs::deessAmount.initial;
};

/** Knob to field, computed in float as the knobs are read: */
float clickThresholdDbForSens (double sens) noexcept;      // 18 - 0.1 v: 18 dB at 0 ... 8 dB at 100
float popCutHzForCut (double cut) noexcept;                // v clamped to 40 ... 120
float denoiseFloorDbForAmount (double amount) noexcept;    // 0 dB at 0, -18 dB at 50, -30 dB at 100
float denoiseSmoothingForKnob (double smoothing) noexcept; // 0.8 at 0 ... 1.0 at 100
float deessAmountDbForKnob (double amount) noexcept;       // 0.12 v: 0 ... 12 dB

/** Default settings with the controlled fields filled in and no noise region. */
RestorationSettings settingsFromControls (const ControlPositions& controls) noexcept;

/** Sets the noise region from a selection [a, b] in seconds (either end may be
    the larger) when there is one, the audio is not empty, and the ends differ
    by more than 1 ms; otherwise leaves no region (-1, -1). */
void applyNoiseSelection (RestorationSettings& settings, bool hasSelection, double a, double b, int numSamples,
                          double sampleRate) noexcept;

/** The three starting points set SENS and SMOOTHING and nothing else. */
enum class StartingPoint
{
    natural,
    standard,
    strong
};

struct StartingPointPositions
{
    double sens, smoothing;
};

StartingPointPositions positionsFor (StartingPoint point) noexcept;

} // namespace qarn::offline
