/*
 * Checks the waveform summary code against brute-force scans. MinMaxSummary is built once over a
 * signal and then widens a running min and max over any sample range through `extendRange`.
 * `computeColumnPeaks` uses it to fill one min and one max per pixel column of a view.
 * `mixDownToMono` averages channels into a MonoSignal and builds the summary in the same pass.
 * Ranges, views and widths come from seeded generators, so each run sees the same cases. Results
 * must match the plain scans bit for bit, so the sign of zero and how NaN is passed over must
 * match too.
 */
#include "ui/WaveformPeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace qarn::offline;

namespace
{
// A signal whose column extremes sit at single, known-looking samples: a slow
// ramp (so a range's extremes are its edge samples and an off-by-one edge shows),
// sparse spikes of either sign, runs of both zeros, and the values a float file
// may hold that a scan must treat carefully (NaN, infinities).
std::vector<float> awkwardSignal (int length, std::mt19937& random)
{
    // The base is a slow sine plus small noise, so neighbouring samples differ and a range one
    // sample too wide or narrow changes its extremes.
    std::vector<float> signal ((size_t) length);
    std::uniform_real_distribution<float> small (-0.01f, 0.01f);
    for (int k = 0; k < length; ++k)
        signal[(size_t) k] = 0.3f * std::sin ((float) k * 0.0007f) + small (random);

    std::uniform_int_distribution<int> position (0, length - 1);
    std::uniform_real_distribution<float> spike (-1.0f, 1.0f);
    // At least three spikes even for a one-sample signal, with more as the length grows.
    for (int i = 0; i < length / 500 + 3; ++i)
        signal[(size_t) position (random)] = spike (random);
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 0.0f, -0.0f };
    // Each special value is written at least once, at random positions.
    for (int i = 0; i < length / 20000 + 1; ++i)
        for (const float value : specials)
            signal[(size_t) position (random)] = value;
    for (int run = 0; run < 2; ++run) // runs of positive and negative zeros only
    {
        const int start = position (random);
        for (int k = start; k < std::min (length, start + 300); ++k)
            signal[(size_t) k] = (k % 2 == 0) ? 0.0f : -0.0f;
    }
    return signal;
}

// The obvious column rule, sample by sample.
void plainColumnPeaks (const std::vector<float>& mono, double viewStart, double viewLength, int width,
                       std::vector<float>& peakMin, std::vector<float>& peakMax)
{
    // A width of zero or less gives empty vectors.
    peakMin.assign ((size_t) std::max (width, 0), 0.0f);
    peakMax.assign ((size_t) std::max (width, 0), 0.0f);
    // An empty signal leaves every column at zero.
    if (mono.empty())
        return;
    const auto n = (std::int64_t) mono.size();
    for (int i = 0; i < width; ++i)
    {
        // Column i covers samples from floor(i / width * viewLength + viewStart) up to the next
        // column's start. With width 4, length 10 and start 0, column 1 covers samples 2 to 4.
        const double a = std::floor ((double) i / width * viewLength + viewStart);
        const double b = std::floor ((double) (i + 1) / width * viewLength + viewStart);
        // The first sample is clamped into the signal, so a view reaching past the end still reads
        // the last sample.
        const auto first = std::clamp ((std::int64_t) a, std::int64_t { 0 }, n - 1);
        // When a column is narrower than one sample, it takes exactly one sample. With length 128
        // and width 1068, column 0 has a = 0 and b = 0, so it reads sample 0 alone. Otherwise the
        // end is b capped at the signal's length.
        auto end = b >= (double) (first + 1) ? std::min ((std::int64_t) b, n) : first + 1;
        // Starting at zero means every column includes zero. A column of positive samples has a
        // minimum of 0.
        float lo = 0.0f, hi = 0.0f;
        for (auto k = first; k < end; ++k)
        {
            // Comparisons with NaN are false, so `std::min` and `std::max` keep the running value
            // when the sample is NaN. They also keep +0 over -0, since the two compare equal. The
            // summary must give these same results.
            lo = std::min (lo, mono[(size_t) k]);
            hi = std::max (hi, mono[(size_t) k]);
        }
        peakMin[(size_t) i] = lo;
        peakMax[(size_t) i] = hi;
    }
}

// Comparing bit patterns separates +0 from -0 and makes a NaN equal only to a NaN with the same
// bits.
bool sameBits (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); }
} // namespace

TEST (MinMaxSummaryTest, AnyRangeGivesThePlainScansExtremes)
{
    std::mt19937 random (20261213);
    // Lengths on either side of several powers of two, plus one large odd length.
    for (const int length : { 1, 63, 64, 65, 1023, 1024, 1025, 16385, 300007, 1 << 21 })
    {
        const auto signal = awkwardSignal (length, random);
        MinMaxSummary summary;
        summary.build (signal.data(), length);

        std::uniform_int_distribution<int> position (0, length - 1);
        for (int trial = 0; trial < 150; ++trial)
        {
            int first = position (random), last = position (random);
            if (first > last)
                std::swap (first, last);
            // Trial 0 always covers the whole signal.
            if (trial == 0)
                first = 0, last = length - 1; // the whole signal
            float lo = 0.0f, hi = 0.0f, plainLo = 0.0f, plainHi = 0.0f;
            // The range is half-open, first to last + 1. As in the plain loop, `lo` and `hi` start
            // at zero and are only widened.
            summary.extendRange (signal.data(), first, last + 1, lo, hi);
            for (int k = first; k <= last; ++k)
            {
                plainLo = std::min (plainLo, signal[(size_t) k]);
                plainHi = std::max (plainHi, signal[(size_t) k]);
            }
            ASSERT_TRUE (sameBits (lo, plainLo) && sameBits (hi, plainHi))
                << "length " << length << ", range [" << first << ", " << last + 1 << "): " << lo << " / " << plainLo
                << ", " << hi << " / " << plainHi;
        }
    }
}

TEST (MinMaxSummaryTest, ColumnPeaksEqualThePlainScanForAnyViewAndWidth)
{
    std::mt19937 random (7);
    for (const int length : { 1, 7, 100, 5000, 123457, 1 << 20 })
    {
        const auto signal = awkwardSignal (length, random);
        MinMaxSummary summary;
        summary.build (signal.data(), length);

        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::vector<float> peakMin, peakMax, plainMin, plainMax;
        for (int trial = 0; trial < 60; ++trial)
        {
            // The widths include one column, more columns than samples, and a random width of up
            // to 3000.
            const int widths[] = { 1, 2, 37, 1068, length + 13, 1 + (int) (unit (random) * 3000) };
            const int width = widths[trial % 6];
            // The lengths a view can have: 128 or more up to the file, or the
            // whole of a file shorter than that; trial 0 shows everything.
            const double fullLength = std::max (length, 1);
            // Apart from trial 0, the length is drawn on a log scale up to the file's length. It
            // is then raised to at least 128 and capped at the larger of the file's length and
            // 128.
            const double viewLength =
                trial == 0 ? fullLength
                           : std::min (std::max (128.0, std::exp (unit (random) * std::log (fullLength))),
                                       std::max (fullLength, 128.0));
            // The start keeps the view inside the file. It is zero when the view is as long as the
            // file or longer.
            const double viewStart = trial == 0 ? 0.0 : unit (random) * std::max (length - viewLength, 0.0);

            computeColumnPeaks (signal.data(), (std::int64_t) signal.size(), summary, viewStart, viewLength, width,
                                peakMin, peakMax);
            plainColumnPeaks (signal, viewStart, viewLength, width, plainMin, plainMax);
            ASSERT_EQ (peakMin.size(), (size_t) width);
            ASSERT_EQ (peakMax.size(), (size_t) width);
            for (int i = 0; i < width; ++i)
                ASSERT_TRUE (sameBits (peakMin[(size_t) i], plainMin[(size_t) i])
                             && sameBits (peakMax[(size_t) i], plainMax[(size_t) i]))
                    << "length " << length << ", view " << viewStart << " + " << viewLength << ", width " << width
                    << ", column " << i;
        }
    }
}

TEST (MinMaxSummaryTest, EmptySignalOrNoWidthGivesZeroColumns)
{
    MinMaxSummary summary;
    summary.build (nullptr, 0);
    std::vector<float> peakMin { 5.0f }, peakMax { 5.0f };
    // An empty summary over null data still fills four zero columns, replacing the vectors' old
    // contents.
    computeColumnPeaks (nullptr, 0, summary, 0.0, 1.0, 4, peakMin, peakMax);
    EXPECT_EQ (peakMin, std::vector<float> (4, 0.0f));
    EXPECT_EQ (peakMax, std::vector<float> (4, 0.0f));

    const std::vector<float> signal (100, 0.5f);
    summary.build (signal.data(), 100);
    for (const int width : { 0, -3 })
    {
        // A width of 0 or -3 must empty the output vectors.
        computeColumnPeaks (signal.data(), 100, summary, 0.0, 100.0, width, peakMin, peakMax);
        EXPECT_TRUE (peakMin.empty() && peakMax.empty()) << width;
    }
}

TEST (MonoMixdownTest, ChannelsAreAddedInOrderThenDividedByTheirCount)
{
    // 1e8 + 1 rounds back to 1e8 in float, so only the channel order gives 0
    // here; adding the other way round would give 1 / 3.
    struct Case
    {
        std::vector<std::vector<float>> channels;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { { { 0.5f, -1.0f, 0.25f } }, { 0.5f, -1.0f, 0.25f } },
        { { { 1.0f, 0.5f, -1.0f }, { 0.0f, 0.5f, 0.5f } }, { 0.5f, 0.5f, -0.25f } },
        { { { 1.0e8f, 3.0f }, { 1.0f, 0.0f }, { -1.0e8f, 0.0f } }, { 0.0f, 1.0f } },
        { { { 0.1f }, { 0.2f }, { 0.3f }, { 0.4f }, { 0.5f } }, { ((((0.1f + 0.2f) + 0.3f) + 0.4f) + 0.5f) / 5.0f } },
    };
    for (const auto& c : cases)
    {
        const int numChannels = (int) c.channels.size();
        const int numSamples = (int) c.channels[0].size();
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (c.channels[(size_t) ch].begin(), c.channels[(size_t) ch].end(), buffer.getWritePointer (ch));
        // MonoSignal is built with six samples of 9.
        MonoSignal mono (6, 9.0f); // longer than the result: it must shrink
        MinMaxSummary summary;
        mixDownToMono (buffer, mono, summary);
        // Exact equality: the four-channel and five-channel cases pin the order of summation.
        EXPECT_EQ (std::vector<float> (mono.begin(), mono.end()), c.expected) << numChannels << " channels";
    }

    // With no channels, the result is five zeros, not a division by zero.
    const juce::AudioBuffer<float> noChannels (0, 5);
    MonoSignal mono (2, 9.0f); // shorter than the result: it must grow, all zeros
    MinMaxSummary summary;
    mixDownToMono (noChannels, mono, summary);
    EXPECT_EQ (std::vector<float> (mono.begin(), mono.end()), std::vector<float> (5, 0.0f));
}

TEST (MonoMixdownTest, LongBuffersAreMixedAndSummarisedInOnePass)
{
    // Lengths that cross the stretches the loop works in and end off a block.
    std::mt19937 random (99);
    for (const int numChannels : { 1, 2, 3 })
        for (const int length : { 10000, 4096 * 5 + 70 })
        {
            // Each channel gets its own awkward signal. Infinities of opposite sign on different
            // channels add to NaN.
            juce::AudioBuffer<float> buffer (numChannels, length);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto signal = awkwardSignal (length, random);
                std::copy (signal.begin(), signal.end(), buffer.getWritePointer (ch));
            }
            MonoSignal mono;
            MinMaxSummary summary;
            mixDownToMono (buffer, mono, summary);
            ASSERT_EQ (mono.size(), (size_t) length);
            for (int k = 0; k < length; ++k)
            {
                // The reference sums in channel order and then divides, the order the mixdown must
                // follow for bits to match.
                float expected = buffer.getSample (0, k);
                for (int ch = 1; ch < numChannels; ++ch)
                    expected += buffer.getSample (ch, k);
                expected /= (float) numChannels;
                // A NaN is accepted whatever its bits, since adding NaNs need not keep one
                // payload.
                ASSERT_TRUE (sameBits (mono[(size_t) k], expected)
                             || (std::isnan (expected) && std::isnan (mono[(size_t) k])))
                    << numChannels << " channels, sample " << k;
            }

            // The summary built on the way gives the plain scan's extremes.
            std::uniform_int_distribution<int> position (0, length - 1);
            for (int trial = 0; trial < 100; ++trial)
            {
                int first = position (random), last = position (random);
                if (first > last)
                    std::swap (first, last);
                if (trial == 0)
                    first = 0, last = length - 1;
                float lo = 0.0f, hi = 0.0f, plainLo = 0.0f, plainHi = 0.0f;
                // The summary built during the mixdown must agree with a plain scan of the mixed
                // signal.
                summary.extendRange (mono.data(), first, last + 1, lo, hi);
                for (int k = first; k <= last; ++k)
                {
                    plainLo = std::min (plainLo, mono[(size_t) k]);
                    plainHi = std::max (plainHi, mono[(size_t) k]);
                }
                ASSERT_TRUE (sameBits (lo, plainLo) && sameBits (hi, plainHi)) << first << ", " << last;
            }
        }
}
