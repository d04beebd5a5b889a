#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's rotary knob: a dark disc with a 270-degree track, an arc in the
    knob's accent colour from the origin to the value, a pointer dot and the value
    as text in the middle. A double-click opens an inline editor for typing an
    exact value. Dragging, the wheel and the change callbacks are the Slider's.

    Message thread only. Painting allocates only what JUCE's paths and text do.
*/
class KelvaraKnob : public juce::Slider // a Slider is already a SettableTooltipClient
{
public:
    /** Accent colours; any index not listed paints in `lime`. */
    enum Accent : int
    {
        lime = 0,
        amber = 1,
        cyan = 2,
        slate = 3,
        violet = 4,
        teal = 5,
        steel = 6
    };

    /** How the value is written in the middle of the knob; any other value writes
        it with one decimal. */
    enum ValueFormat : int
    {
        plainNumber = 0,   // whole number when within 0.05 of one, else 1 decimal
        milliseconds = 1,  // "12 ms"
        percent = 2,       // "90 %"
        decibels = 3,      // "+6.5 dB", "0.0 dB", "-24.0 dB"
        hertz = 4,         // "60 Hz"; 2 decimals below 10
        twoDecimals = 5,   // "0.25"
        noteValue = 6,     // "1/4D": the value indexes a list of note lengths
        rangePosition = 7, // "40%": position between minimum and maximum
        signedShare = 8    // "+50%": share of the maximum, or of |minimum| below 0
    };

    KelvaraKnob (int colourIndex, int valueFormat);
    ~KelvaraKnob() override;

    juce::Colour accentColour() const;
    juce::String valueText() const;

    /** The text `valueText` shows for `value` on a knob ranging over
        [minimum, maximum]. */
    static juce::String formatValue (int valueFormat, double value, double minimum, double maximum);
    static juce::Colour accentColourFor (int colourIndex);

    /** The knob's font (default typeface, plain) at a height in pixels. */
    static juce::Font knobFont (float height);

    void paint (juce::Graphics& g) override;

    /** Opens the inline editor over the knob's centre, in the knob's parent. */
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    /** Closes the inline editor; with `commit` the typed number, clamped to the
        range, becomes the value (its change callback follows asynchronously). */
    void endTextEdit (bool commit);

private:
    /** While the editor is open, a mouse-down anywhere else in the program
        commits the edit. */
    struct GlobalClickListener : public juce::MouseListener
    {
        KelvaraKnob* knob = nullptr;
        juce::TextEditor* editor = nullptr;

        void mouseDown (const juce::MouseEvent& event) override;
    };

    void paintArcs (juce::Graphics& g, juce::Point<float> centre, float radius, float valueAngle);
    void paintValueText (juce::Graphics& g, juce::Point<float> centre, float radius);
    float angleFor (double value);
    juce::TextEditor* createEditor();
    juce::TextEditor* detachEditor();

    int colourIndex;
    int valueFormat;
    bool editing = false;
    juce::TextEditor* editor = nullptr; // lives in the parent; deleted when the edit ends
    GlobalClickListener clickListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaraKnob)
};
