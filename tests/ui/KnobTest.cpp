/*
 * Checks the knob's static text formatting and colour lookup, its rotary setup and what it paints.
 * Text cases call formatValue with a format, a value and a range. Painting cases size a knob, take
 * a snapshot image and test pixel alpha or colour at chosen points. GuiTest supplies the running
 * GUI side that building and painting knobs needs, while the formatting tests use plain TEST
 * because they build no component.
 */
#include "GuiTestSupport.h"
#include "ui/KelvaraKnob.h"

#include <cmath>

using namespace qarn::offline::test;

namespace
{
// One formatValue call: the format number, the range that range-relative formats read, the value,
// and the text expected back.
struct TextCase
{
    int format;
    double minimum, maximum, value;
    const char* expected;
};

// Every format, with the rounding (halves away from zero), the sign and the
// range cases that each format has.
const TextCase textCases[] = {
    { KelvaraKnob::plainNumber, 0, 100, 3.0, "3" },
    { KelvaraKnob::plainNumber, 0, 100, 2.96, "3" },
    { KelvaraKnob::plainNumber, 0, 100, 2.04, "2" },
    { KelvaraKnob::plainNumber, 0, 100, 2.06, "2.1" },
    { KelvaraKnob::plainNumber, 0, 100, 2.5, "2.5" },
    { KelvaraKnob::plainNumber, -10, 10, -7.0, "-7" },
    { KelvaraKnob::plainNumber, -10, 10, -0.04, "0" },
    { KelvaraKnob::plainNumber, -10, 10, -2.5, "-2.5" },
    { KelvaraKnob::milliseconds, 0, 100, 12.5, "13 ms" },
    { KelvaraKnob::milliseconds, -100, 100, -12.5, "-13 ms" },
    { KelvaraKnob::milliseconds, 0, 100, 0.4, "0 ms" },
    { KelvaraKnob::percent, 0, 100, 90.0, "90 %" },
    { KelvaraKnob::percent, 0, 100, 49.5, "50 %" },
    { KelvaraKnob::percent, -100, 100, -0.5, "-1 %" },
    { KelvaraKnob::percent, -100, 100, -0.4, "0 %" },
    { KelvaraKnob::decibels, -24, 24, 0.0, "0.0 dB" },
    { KelvaraKnob::decibels, -24, 24, 6.5, "+6.5 dB" },
    { KelvaraKnob::decibels, -24, 24, -24.0, "-24.0 dB" },
    { KelvaraKnob::decibels, -24, 24, 24.0, "+24.0 dB" },
    { KelvaraKnob::hertz, 40, 120, 60.0, "60 Hz" },
    { KelvaraKnob::hertz, 0, 120, 10.0, "10 Hz" },
    { KelvaraKnob::hertz, 0, 120, 120.5, "121 Hz" },
    { KelvaraKnob::hertz, 0, 120, 9.5, "9.50 Hz" },
    { KelvaraKnob::hertz, 0, 120, 9.999, "10.00 Hz" },
    { KelvaraKnob::twoDecimals, 0, 10, 1.234, "1.23" },
    { KelvaraKnob::twoDecimals, -10, 10, -0.5, "-0.50" },
    { KelvaraKnob::noteValue, 0, 8, 0.0, "1/1" },
    { KelvaraKnob::noteValue, 0, 8, 2.4, "1/4D" },
    { KelvaraKnob::noteValue, 0, 8, 2.5, "1/4" },
    { KelvaraKnob::noteValue, 0, 8, 8.0, "1/16T" },
    { KelvaraKnob::noteValue, 0, 20, 12.0, "1/16T" },
    { KelvaraKnob::noteValue, -5, 8, -3.0, "1/1" },
    { KelvaraKnob::rangePosition, 0, 200, 50.0, "25%" },
    { KelvaraKnob::rangePosition, -24, 24, 0.0, "50%" },
    { KelvaraKnob::rangePosition, 0, 200, 1.0, "1%" },
    { KelvaraKnob::rangePosition, 5, 5, 5.0, "0%" },
    { KelvaraKnob::signedShare, -24, 24, 12.0, "+50%" },
    { KelvaraKnob::signedShare, -24, 24, -12.0, "-50%" },
    { KelvaraKnob::signedShare, -24, 24, 0.0, "0%" },
    { KelvaraKnob::signedShare, -12, 48, -3.0, "-25%" },
    { KelvaraKnob::signedShare, 0, 100, 0.4, "0%" },
    { KelvaraKnob::signedShare, 0, 100, -5.0, "0%" },
    { KelvaraKnob::signedShare, -10, 0, 5.0, "0%" },
    { 9, 0, 10, 3.14159, "3.1" },
    { -1, 0, 10, 3.14159, "3.1" },
};
} // namespace

// plainNumber keeps at most one decimal and drops a trailing zero. Milliseconds and percent round
// to whole numbers, with halves away from zero, so -12.5 gives -13. Decibels keep one decimal and
// mark positive values with a plus sign. Hertz shows whole numbers from 10 up and two decimals
// below 10, judged before rounding, so 9.999 gives "10.00 Hz".
TEST (KnobValueText, EveryFormat)
{
    // noteValue rounds to an index into a fixed list and clamps it (12 still gives "1/16T", -3
    // gives "1/1"). rangePosition is (value - minimum) / (maximum - minimum) as a percentage, and
    // a zero-width range gives 0%. signedShare divides a positive value by the maximum and a
    // negative one by the minimum, giving 0% when the range has no room on that side. Unknown
    // formats 9 and -1 fall back to one decimal.
    for (const auto& c : textCases)
        EXPECT_EQ (KelvaraKnob::formatValue (c.format, c.value, c.minimum, c.maximum), juce::String (c.expected))
            << "format " << c.format << ", value " << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
}

TEST (KnobValueText, NonFiniteValuesDoNotBreakRoundedFormats)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // Each non-finite input falls back to the low end of its format: NaN gives "0 %", infinity in
    // noteValue gives the first entry "1/1", and infinity in rangePosition gives "0%".
    EXPECT_EQ (KelvaraKnob::formatValue (KelvaraKnob::percent, std::nan (""), 0, 100), "0 %");
    EXPECT_EQ (KelvaraKnob::formatValue (KelvaraKnob::noteValue, inf, 0, 8), "1/1");
    EXPECT_EQ (KelvaraKnob::formatValue (KelvaraKnob::rangePosition, inf, 0, 8), "0%");
}

class KnobTest : public GuiTest
{
};

TEST_F (KnobTest, ValueTextReadsTheKnobsOwnValueAndRange)
{
    KelvaraKnob output (KelvaraKnob::slate, KelvaraKnob::decibels);
    output.setRange (-24.0, 24.0, 0.5);
    output.setValue (6.4, juce::dontSendNotification); // snaps to the 0.5 step
    // The text comes from the snapped value and the knob's own format, so it reads 6.5, not 6.4.
    EXPECT_EQ (output.valueText(), "+6.5 dB");

    KelvaraKnob position (KelvaraKnob::lime, KelvaraKnob::rangePosition);
    position.setRange (20.0, 60.0, 1.0);
    position.setValue (30.0, juce::dontSendNotification);
    // 30 in [20, 60] is (30 - 20) / 40 = 25%.
    EXPECT_EQ (position.valueText(), "25%");
}

TEST_F (KnobTest, AccentColourByIndex)
{
    // Indices 0 to 6 each have a colour of their own; 7 and -1 fall back to the colour of index 0.
    const std::pair<int, juce::uint32> cases[] = {
        { 0, 0xffc5f536 }, { 1, 0xfff5a623 }, { 2, 0xff36d6e7 }, { 3, 0xff94a3b8 },  { 4, 0xffa78bfa },
        { 5, 0xff2dd4bf }, { 6, 0xff4a6070 }, { 7, 0xffc5f536 }, { -1, 0xffc5f536 },
    };
    for (const auto& [index, argb] : cases)
    {
        EXPECT_EQ (KelvaraKnob::accentColourFor (index).getARGB(), argb) << "index " << index;
        // The constructor takes the same index, so the instance colour must match the static
        // lookup.
        EXPECT_EQ (KelvaraKnob (index, KelvaraKnob::percent).accentColour().getARGB(), argb) << "index " << index;
    }
}

TEST_F (KnobTest, IsARotaryDragKnobSweeping270DegreesThroughTheTop)
{
    KelvaraKnob knob (KelvaraKnob::lime, KelvaraKnob::percent);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    const auto rotary = knob.getRotaryParameters();
    // 3.926991 rad is 1.25π (225°) and 8.63938 rad is 2.75π (495°), a 270° sweep whose ends are
    // symmetric about 2π, the top in JUCE's clockwise-from-twelve angles.
    EXPECT_NEAR (rotary.startAngleRadians, 3.926991f, 1e-5f);
    EXPECT_NEAR (rotary.endAngleRadians, 8.63938f, 1e-5f);
    // Dragging stops at the ends of the sweep instead of wrapping around.
    EXPECT_TRUE (rotary.stopAtEnd);
}

namespace
{
juce::Image snapshotOf (KelvaraKnob& knob, int width, int height)
{
    knob.setSize (width, height);
    // The snapshot is taken at scale 1 and includes children, so image pixels match component
    // coordinates one to one.
    return knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
}

int countPaintedPixels (const juce::Image& image)
{
    int painted = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return painted;
}
} // namespace

TEST_F (KnobTest, KnobsTooSmallForARadiusOfFivePaintNothing)
{
    struct Case
    {
        int width, height;
        bool paints;
    };
    // The smaller side decides: 15 in either dimension paints nothing, while 16 x 16 paints.
    const Case cases[] = {
        { 15, 15, false }, { 15, 60, false }, { 60, 15, false }, { 16, 16, true }, { 90, 90, true }
    };
    KelvaraKnob knob (KelvaraKnob::amber, KelvaraKnob::percent);
    knob.setRange (0.0, 100.0, 1.0);
    knob.setValue (50.0, juce::dontSendNotification);
    for (const auto& c : cases)
    {
        const auto painted = countPaintedPixels (snapshotOf (knob, c.width, c.height));
        EXPECT_EQ (painted > 0, c.paints) << c.width << " x " << c.height << " painted " << painted << " pixels";
    }
}

// On a 90 x 90 knob the arc (radius 37.25, 2.5 thick) crosses the horizontal
// through the centre at x = 7.75 and 82.25, and the vertical at y = 7.75.
TEST_F (KnobTest, ValueArcGrowsFromTheOriginToTheValue)
{
    struct Case
    {
        double minimum, maximum, value;
        bool leftLit, topLit, rightLit;
    };
    // A range spanning zero starts the arc at the top, where the value is 0. A range starting at
    // zero starts it at the lower left end of the sweep. A value at the origin lights only the
    // pointer dot.
    const Case cases[] = {
        { -24, 24, 24, false, true, true },  // boost: from the top to the right
        { -24, 24, -24, true, true, false }, // cut: from the top to the left
        { -24, 24, 0, false, true, false },  // only the pointer dot, at the top
        { 0, 100, 50, true, true, false },   // from the lower left end to the top
        { 0, 100, 100, true, true, true },   // the whole sweep
        { 0, 100, 0, false, false, false },  // only the dot, at the lower left end
    };
    KelvaraKnob knob (KelvaraKnob::slate, KelvaraKnob::decibels);
    const auto accent = knob.accentColour();
    for (const auto& c : cases)
    {
        // A step of 0.5 lets every listed value be set exactly.
        knob.setRange (c.minimum, c.maximum, 0.5);
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = snapshotOf (knob, 90, 90);
        // A pixel counts as lit when every channel is within 40 of the accent colour.
        const auto lit = [&] (int x, int y) { return coloursClose (image.getPixelAt (x, y), accent, 40); };
        EXPECT_EQ (lit (7, 45), c.leftLit) << "value " << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
        EXPECT_EQ (lit (45, 7), c.topLit) << "value " << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
        EXPECT_EQ (lit (82, 45), c.rightLit) << "value " << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
    }
}

TEST_F (KnobTest, BodyIsTheDarkDiscAndCornersStayClear)
{
    KelvaraKnob knob (KelvaraKnob::cyan, KelvaraKnob::percent);
    knob.setRange (0.0, 100.0, 1.0);
    knob.setValue (50.0, juce::dontSendNotification);
    const auto image = snapshotOf (knob, 90, 90);
    // Opposite corners lie outside the disc and must stay fully transparent.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (89, 89).getAlpha(), 0);
    // Inside the disc, between the arc and the value text.
    EXPECT_TRUE (coloursClose (image.getPixelAt (45, 75), juce::Colour (0xff1e1e28), 2));
}
