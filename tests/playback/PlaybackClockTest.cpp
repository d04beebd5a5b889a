/*
 * Checks the minutes:seconds text of formatClock over a table of times, including inputs that must
 * fall back to 0:00.
 */
#include "playback/PlaybackClock.h"

#include <gtest/gtest.h>

#include <limits>

namespace qarn::offline::test
{
namespace
{

TEST (FormatClock, MinutesAndTruncatedSeconds)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    // Seconds are truncated, not rounded (59.9 gives 0:59), minutes never wrap into hours (3600
    // gives 60:00), and negative, NaN or infinite input shows 0:00.
    const Case cases[] = {
        { 0.0, "0:00" },
        { 0.999, "0:00" },
        { 5.0, "0:05" },
        { 59.9, "0:59" },
        { 60.0, "1:00" },
        { 125.5, "2:05" },
        { 599.99, "9:59" },
        { 3600.0, "60:00" },
        { 7199.5, "119:59" },
        { 7200.0, "120:00" },
        { -0.5, "0:00" },
        { -3600.0, "0:00" },
        { std::numeric_limits<double>::quiet_NaN(), "0:00" },
        { std::numeric_limits<double>::infinity(), "0:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatClock (c.seconds), juce::String (c.text)) << "for " << c.seconds << " s";
}

} // namespace
} // namespace qarn::offline::test
