/*
 * Turns a knob's value into the text shown in its middle and in its inline editor. formatValue
 * picks one branch per ValueFormat and writes one decimal for any unknown format. The helpers
 * above it keep the integer conversion defined for values that are not finite or are very large.
 * They also keep the note index within the list and guard the range and share divisions against a
 * zero divisor.
 */
#include "KelvaraKnob.h"

#include <array>
#include <cmath>

namespace
{
// Rounds halves away from zero. A value that is not finite is written as 0, and
// the magnitude is bounded so that the conversion to an integer stays defined.
juce::int64 rounded (double value)
{
    if (! std::isfinite (value))
        return 0;
    // Clamping before the cast keeps the result in int64 range. 2.5 gives 3 and -2.5 gives -3.
    return (juce::int64) std::round (juce::jlimit (-1.0e15, 1.0e15, value));
}

juce::String roundedText (double value) { return juce::String (rounded (value)); }

// 3.04 counts as whole and writes as 3, while 3.06 writes as 3.1.
bool isNearWholeNumber (double value) { return std::abs (value - std::round (value)) <= 0.05; }

juce::String noteValueText (double value)
{
    static const std::array<const char*, 9> names {
        "1/1", "1/2", "1/4D", "1/4", "1/8D", "1/8", "1/8T", "1/16", "1/16T"
    };
    // Rounds and clamps to 0..8, so 2.4 selects "1/4D" and 12 selects the last name. A value that
    // is not finite selects the first name.
    const auto index = std::isfinite (value) ? juce::jlimit (0.0, 8.0, std::round (value)) : 0.0;
    return names[(size_t) index];
}

juce::String rangePositionText (double value, double minimum, double maximum)
{
    const auto range = maximum - minimum;
    // A range of zero or less writes 0%. For a 0..200 range, value 80 gives 40%.
    const auto position = range > 1.0e-9 ? (value - minimum) / range * 100.0 : 0.0;
    return roundedText (position) + "%";
}

juce::String signedShareText (double value, double minimum, double maximum)
{
    auto share = 0.0;
    // For a range of -12..24, value 12 gives +50% and value -6 gives -50%.
    if (value >= 0.0 && maximum > 1.0e-9)
        share = value / maximum * 100.0;
    else if (value < 0.0 && minimum < -1.0e-9)
        share = value / std::abs (minimum) * 100.0;

    const auto whole = rounded (share);
    // Only positive results get a plus; a negative result's minus comes from the number itself.
    return (whole > 0 ? "+" : "") + juce::String (whole) + "%";
}
} // namespace

juce::String KelvaraKnob::formatValue (int format, double value, double minimum, double maximum)
{
    switch (format)
    {
        case plainNumber:
            return isNearWholeNumber (value) ? roundedText (value) : juce::String (value, 1);
        case milliseconds:
            return roundedText (value) + " ms";
        case percent:
            return roundedText (value) + " %";
        case decibels:
            // Only values above zero get a plus, so zero writes "0.0 dB".
            return (value > 0.0 ? "+" : "") + juce::String (value, 1) + " dB";
        case hertz:
            return (value >= 10.0 ? roundedText (value) : juce::String (value, 2)) + " Hz";
        case twoDecimals:
            return juce::String (value, 2);
        case noteValue:
            return noteValueText (value);
        case rangePosition:
            return rangePositionText (value, minimum, maximum);
        case signedShare:
            return signedShareText (value, minimum, maximum);
        default:
            return juce::String (value, 1);
    }
}
