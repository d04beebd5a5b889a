/*
 * Paints the rotary knob and sets how it turns. The constructor fixes a vertical-drag rotary style
 * with no text box, over a 270-degree sweep. paint draws the disc, then passes a clamped value
 * angle to paintArcs for the track, value arc and pointer dot, and to paintValueText for the
 * centred text. angleFor maps a value to an angle through the Slider's own proportion, so the arcs
 * follow the range's skew. The accent colour and text format come from the indices given to the
 * constructor.
 */
#include "KelvaraKnob.h"

#include <cmath>

namespace
{
const juce::Colour bodyColour { 0xff1e1e28 };
const juce::Colour trackColour { 0xff28283a };

// A 270-degree sweep clockwise from lower left, through the top, to lower right.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;

void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    // addCentredArc measures angles clockwise from twelve o'clock, the same convention the rotary
    // parameters use.
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

KelvaraKnob::KelvaraKnob (int colourIndexToUse, int valueFormatToUse)
    : colourIndex (colourIndexToUse),
      valueFormat (valueFormatToUse)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The true stops dragging at the ends of the sweep instead of wrapping round past them.
    setRotaryParameters (startAngle, endAngle, true);
}

juce::Colour KelvaraKnob::accentColourFor (int index)
{
    switch (index)
    {
        case amber:
            return juce::Colour (0xfff5a623);
        case cyan:
            return juce::Colour (0xff36d6e7);
        case slate:
            return juce::Colour (0xff94a3b8);
        case violet:
            return juce::Colour (0xffa78bfa);
        case teal:
            return juce::Colour (0xff2dd4bf);
        case steel:
            return juce::Colour (0xff4a6070);
        // Index 0 (lime) and any index not listed share this branch.
        default:
            return juce::Colour (0xffc5f536);
    }
}

juce::Colour KelvaraKnob::accentColour() const { return accentColourFor (colourIndex); }

juce::String KelvaraKnob::valueText() const
{
    return formatValue (valueFormat, getValue(), getMinimum(), getMaximum());
}

juce::Font KelvaraKnob::knobFont (float height) { return juce::Font (height, juce::Font::plain); }

float KelvaraKnob::angleFor (double value)
{
    const auto rotary = getRotaryParameters();
    // valueToProportionOfLength applies any skew. For a 0..10 range with no skew, value 5 gives
    // 0.5, and the angle is 1.25π + 0.5 × 1.5π = 2π, straight up.
    const auto proportion = (float) valueToProportionOfLength (value);
    return rotary.startAngleRadians + proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
}

void KelvaraKnob::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Keeps a 3-pixel margin, so a 40x30 knob gets radius 12.
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - 3.0f;
    if (radius < 5.0f)
        return; // too small to show anything legible

    const auto centre = bounds.getCentre();
    // Clamped so that a value outside the range cannot draw the arc past either end of the sweep.
    const auto valueAngle = angleFor (juce::jlimit (getMinimum(), getMaximum(), getValue()));

    const juce::Rectangle<float> disc (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    g.setColour (bodyColour);
    g.fillEllipse (disc);
    g.setColour (trackColour.withMultipliedAlpha (0.95f));
    g.drawEllipse (disc, 1.0f);

    paintArcs (g, centre, radius, valueAngle);
    paintValueText (g, centre, radius);
}

void KelvaraKnob::paintArcs (juce::Graphics& g, juce::Point<float> centre, float radius, float valueAngle)
{
    const auto rotary = getRotaryParameters();
    // The stroke scales with the radius but stays within 1.5..2.5. Radius 12 gives 1.32, which is
    // raised to 1.5.
    const auto thickness = juce::jlimit (1.5f, 2.5f, radius * 0.11f);
    // Sets the arc inside the disc's edge. Radius 12 with thickness 1.5 gives 7.75, and the result
    // is never below 4.
    const auto arcRadius = juce::jmax (radius - 3.5f - thickness * 0.5f, 4.0f);

    g.setColour (trackColour.withMultipliedAlpha (0.9f));
    strokeArc (g, centre, arcRadius, rotary.startAngleRadians, rotary.endAngleRadians, thickness);

    // A range that spans zero (OUTPUT's cut and boost) grows the arc out of the
    // zero position, so the arc shows the sign of the value.
    const auto origin = getMinimum() < 0.0 ? angleFor (0.0) : rotary.startAngleRadians;
    g.setColour (accentColour());
    // Ordering the two angles lets the arc grow either way from the origin, for values both below
    // and above zero.
    strokeArc (g, centre, arcRadius, juce::jmin (valueAngle, origin), juce::jmax (valueAngle, origin), thickness);

    const auto dot = juce::jlimit (3.0f, 5.0f, thickness * 2.2f);
    // Arc angles count clockwise from the top, while cos and sin count from the x axis with y
    // pointing down, so a quarter turn is subtracted.
    const auto phi = valueAngle - juce::MathConstants<float>::halfPi;
    const juce::Point<float> dotCentre (centre.x + arcRadius * std::cos (phi), centre.y + arcRadius * std::sin (phi));
    g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (dotCentre));
}

void KelvaraKnob::paintValueText (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    g.setFont (knobFont (juce::jlimit (10.0f, 13.0f, radius * 0.62f)));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    const auto width = (int) (radius * 1.75f);
    const auto height = (int) (radius * 0.95f);
    // Draws one line, which may be squeezed to 0.6 of its normal width before it is cut short.
    g.drawFittedText (valueText(), (int) (centre.x - (float) width * 0.5f), (int) (centre.y - (float) height * 0.5f),
                      width, height, juce::Justification::centred, 1, 0.6f);
}
