#include "PlaybackClock.h"

#include <cmath>

namespace qarn::offline
{

juce::String formatClock (double seconds)
{
    // Anything that is not a real, non-negative time (or too large to count)
    // reads as the start rather than as garbage digits.
    const bool usable = std::isfinite (seconds) && seconds >= 0.0 && seconds < 1.0e15;
    const auto whole = usable ? static_cast<juce::int64> (seconds) : juce::int64 { 0 };
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

} // namespace qarn::offline
