/*
 * Checks the functions that turn knob positions into restoration settings, all as tables of cases.
 * It covers each knob's mapping to its field, start positions giving the default record, and
 * starting points that touch only SENS and SMOOTHING. It also covers snapping and clamping to each
 * knob's range, and turning a time selection into an ordered noise region.
 */
#include "engine/ControlMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qarn::offline;

TEST (ControlMapping, KnobToFieldTable)
{
    struct Case
    {
        const char* knob;
        // A plain function pointer, so every mapping in the table must take a double and return a
        // float.
        float (*map) (double);
        double value;
        float expected;
    };
    // The SENS, SMOOTHING and DE-ESS rows fit straight lines: 18 - 0.1 * v (90 gives 9), 0.8 +
    // 0.002 * v (70 gives 0.94) and 0.12 * v. CUT is clamped to 40..120 Hz. AMOUNT is not linear
    // (-9 dB at 25 but -24 at 75) and clamps below 0.
    const Case cases[] = {
        { "SENS", clickThresholdDbForSens, 0.0, 18.0f },
        { "SENS", clickThresholdDbForSens, 90.0, 9.0f },
        { "SENS", clickThresholdDbForSens, 100.0, 8.0f },
        { "CUT", popCutHzForCut, 60.0, 60.0f },
        { "CUT", popCutHzForCut, 10.0, 40.0f },
        { "CUT", popCutHzForCut, 500.0, 120.0f },
        { "AMOUNT", denoiseFloorDbForAmount, 0.0, 0.0f },
        { "AMOUNT", denoiseFloorDbForAmount, -5.0, 0.0f },
        { "AMOUNT", denoiseFloorDbForAmount, 25.0, -9.0f },
        { "AMOUNT", denoiseFloorDbForAmount, 50.0, -18.0f },
        { "AMOUNT", denoiseFloorDbForAmount, 75.0, -24.0f },
        { "AMOUNT", denoiseFloorDbForAmount, 100.0, -30.0f },
        { "SMOOTHING", denoiseSmoothingForKnob, 0.0, 0.8f },
        { "SMOOTHING", denoiseSmoothingForKnob, 70.0, 0.94f },
        { "SMOOTHING", denoiseSmoothingForKnob, 100.0, 1.0f },
        { "DE-ESS AMOUNT", deessAmountDbForKnob, 0.0, 0.0f },
        { "DE-ESS AMOUNT", deessAmountDbForKnob, 50.0, 6.0f },
        { "DE-ESS AMOUNT", deessAmountDbForKnob, 100.0, 12.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (c.map (c.value), c.expected) << c.knob << " at " << c.value;
}

TEST (ControlMapping, StartPositionsGiveTheDefaultRecord)
{
    // Default-constructed positions are the controls' start positions.
    const auto s = settingsFromControls (ControlPositions {});
    const RestorationSettings defaults;
    // hashFields compares each whole sub-record at once. Denoise is compared field by field
    // instead, with smoothing given float tolerance and floorDb checked exactly.
    EXPECT_EQ (hashFields (s.click), hashFields (defaults.click));
    EXPECT_EQ (hashFields (s.pop), hashFields (defaults.pop));
    EXPECT_EQ (hashFields (s.deess), hashFields (defaults.deess));
    EXPECT_FLOAT_EQ (s.denoise.smoothing, defaults.denoise.smoothing);
    EXPECT_EQ (s.denoise.floorDb, defaults.denoise.floorDb);
    EXPECT_FALSE (s.declickEnabled || s.depopEnabled || s.deessEnabled);
    // -1.0 on both ends means no noise range, the same marker applyNoiseSelection leaves when it
    // rejects a selection.
    EXPECT_EQ (s.noiseRangeStart, -1.0);
    EXPECT_EQ (s.noiseRangeEnd, -1.0);
}

TEST (ControlMapping, StartingPointsSetSensAndSmoothingOnly)
{
    struct Case
    {
        StartingPoint point;
        double sens;
        float thresholdDb;
    };
    // Thresholds follow the SENS line: 15 gives 18 - 1.5 = 16.5, and 76 gives 10.4.
    const Case cases[] = {
        { StartingPoint::natural, 15.0, 16.5f },
        { StartingPoint::standard, 42.0, 13.8f },
        { StartingPoint::strong, 76.0, 10.4f },
    };
    for (const auto& c : cases)
    {
        const auto p = positionsFor (c.point);
        EXPECT_EQ (p.sens, c.sens);
        EXPECT_EQ (p.smoothing, 70.0);

        ControlPositions controls;
        controls.declickEnabled = true;
        // 90 Hz lies inside CUT's 40..120 range, so it must pass through unchanged.
        controls.cut = 90.0;
        controls.sens = p.sens;
        controls.smoothing = p.smoothing;
        const auto s = settingsFromControls (controls);
        EXPECT_FLOAT_EQ (s.click.thresholdDb, c.thresholdDb);
        EXPECT_FLOAT_EQ (s.denoise.smoothing, 0.94f);
        EXPECT_EQ (s.pop.cutHz, 90.0f);
    }
}

TEST (ControlMapping, SnapsAndClampsLikeTheKnobs)
{
    struct Case
    {
        KnobRange range;
        double asked;
        double settles;
    };
    // SENS snaps to whole steps with halves going up (90.5 to 91). outputDb snaps to 0.5 dB steps
    // (6.3 to 6.5) with a floor of -24. NaN settles at the bottom of the range and infinity at the
    // top.
    const Case cases[] = {
        { knobs::sens, 90.4, 90.0 },
        { knobs::sens, 90.5, 91.0 },
        { knobs::sens, -3.0, 0.0 },
        { knobs::sens, 250.0, 100.0 },
        { knobs::cut, 20.0, 40.0 },
        { knobs::outputDb, 6.3, 6.5 },
        { knobs::outputDb, -6.2, -6.0 },
        { knobs::outputDb, -30.0, -24.0 },
        { knobs::outputDb, std::numeric_limits<double>::quiet_NaN(), -24.0 },
        { knobs::dryWet, std::numeric_limits<double>::infinity(), 100.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (snapToKnob (c.asked, c.range), c.settles) << c.asked;
}

TEST (ControlMapping, NoiseSelectionBecomesAnOrderedRegion)
{
    struct Case
    {
        bool hasSelection;
        double a, b;
        int samples;
        double start, end;
    };
    // The region must be ordered whichever way it was dragged and longer than 1 ms. It is dropped
    // when there is no selection or no samples loaded.
    const Case cases[] = {
        { true, 1.25, 3.5, 48000 * 5, 1.25, 3.5 },
        { true, 3.5, 1.25, 48000 * 5, 1.25, 3.5 },   // dragged right to left
        { true, 1.0, 1.001, 48000 * 5, -1.0, -1.0 }, // 1 ms or less is no region
        { true, 1.0, 1.0015, 48000 * 5, 1.0, 1.0015 },
        { false, 1.0, 2.0, 48000 * 5, -1.0, -1.0 },
        { true, 1.0, 2.0, 0, -1.0, -1.0 }, // nothing loaded
    };
    for (const auto& c : cases)
    {
        RestorationSettings s;
        // The sample count and rate let the region be checked against the loaded audio.
        applyNoiseSelection (s, c.hasSelection, c.a, c.b, c.samples, 48000.0);
        EXPECT_EQ (s.noiseRangeStart, c.start) << c.a << " - " << c.b;
        EXPECT_EQ (s.noiseRangeEnd, c.end) << c.a << " - " << c.b;
    }
}
