#pragma once

#include <juce_core/juce_core.h>

namespace qarn::offline
{

/** [any thread] A time as minutes:seconds, the seconds truncated and written
    with two digits, the minutes unpadded and unbounded (0 -> "0:00",
    125.5 -> "2:05", 7200 -> "120:00"). Negative or non-finite times read
    "0:00". Allocates the string. */
juce::String formatClock (double seconds);

} // namespace qarn::offline
