#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where the sections of the main screen's bottom panel sit, for any size of the
// screen. Painting (the headings) and placing (the controls) both read this one
// computation, so a heading always sits over its controls.

namespace qarn::offline
{

/** One column of the module row: its width in module units and its heading. */
struct ModuleSection
{
    int units;
    const char* heading;
};

/** DE-CLICK, DE-POP, DE-NOISE (two knobs, so two units) and DE-ESS, left to right. */
inline constexpr std::array<ModuleSection, 4> moduleSections { {
    { 1, "DE-CLICK" },
    { 1, "DE-POP" },
    { 2, "DE-NOISE" },
    { 1, "DE-ESS" },
} };

inline constexpr int moduleUnitsInRow = 5;

/** The bottom panel's rectangles in component coordinates. */
struct MainLayout
{
    std::array<juce::Rectangle<int>, 4> moduleColumns; // in moduleSections order
    juce::Rectangle<int> outputArea, noiseArea, startArea, actionArea;
    juce::Rectangle<int> noiseLabelRow, noiseButtonRow; // inside noiseArea
    juce::Rectangle<int> startButtonBlock;              // inside startArea
    int moduleUnit = 0;                                 // width of one module column unit
    int ruleY = 0;                                      // the rule between module row and lower row
};

/** Lays out the bottom panel of a main screen whose local bounds are `bounds`.
    Pure integer arithmetic; never yields a negative width or height. */
MainLayout computeMainLayout (juce::Rectangle<int> bounds);

/** Strip-cutting helpers shared by the layout and the component's resized():
    each removes at most what is left and never a negative amount. */
namespace layout
{
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int amount);
juce::Rectangle<int> takeBottom (juce::Rectangle<int>& area, int amount);
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int amount);
juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int amount);

/** A `width` x `height` rectangle centred in `area`; the centring offsets are
    halved with truncation toward zero. */
juce::Rectangle<int> centred (juce::Rectangle<int> area, int width, int height);
} // namespace layout

} // namespace qarn::offline
