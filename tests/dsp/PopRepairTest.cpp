/*
 * Checks how pops are repaired. popRepairMask turns PopRecords and a PopConfig into per-sample
 * weights. A pop shorter than the minimum repair length is widened around its centre, then padded
 * on both sides and given raised-cosine ramps that are clipped at the channel ends. Overlapping
 * masks combine by taking the larger weight, and the result is scaled by strength. repairPops
 * blends each weighted sample between the original and a zero-phase Butterworth high-passed copy,
 * leaving zero-weight samples bit for bit, and returns how many records reached the channel.
 */
#include "dsp/PopRepair.h"
#include "dsp/FilterRoutines.h"
#include "dsp/PopAnalysis.h"
#include "dsp/PopDetection.h"
#include "tests/dsp/PopTestSignals.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>

using namespace qarn::offline;

namespace
{
// 48 kHz, so 20 ms is 960 samples and 15 ms is 720 samples in the mask geometry below.
constexpr double fs = 48000.0;

// A record with only its span set.
PopRecord pop (int start, int length)
{
    PopRecord r;
    r.start = start;
    r.length = length;
    return r;
}

// Builds a strictly validated config from a one-sample probe, then sets numSamples, so masks can
// be computed for any channel length without a real buffer.
PopConfig configFor (int numSamples, const PopSettings& settings = {})
{
    const std::vector<float> probe (1, 0.0f);
    auto config = validatePopSettings (probe.data(), 1, fs, settings, true);
    config.numSamples = numSamples;
    return config;
}

// Compares bit patterns, so an untouched NaN matches itself and +0 and -0 differ, which plain ==
// would miss.
bool sameBits (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); }

// Magnitude of the component at `hz` over x[from, to).
double componentAt (const std::vector<float>& x, int from, int to, double hz)
{
    // Correlates x with a complex exponential at hz, phased by absolute sample index, and returns
    // the magnitude, like one DFT bin over the range.
    std::complex<double> sum;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * std::polar (1.0, -2.0 * std::numbers::pi * hz * i / fs);
    return std::abs (sum);
}
} // namespace

//==============================================================================
TEST (PopRepairMask, FivePopGetsFullWeightOverFiftyMsAndTwentyMsRamps)
{
    // 5 ms is shorter than the 20 ms minimum: the region is widened to 960
    // samples around the pop's centre, then padded by 720 on each side.
    const int n = 20000, start = 10000, length = 240;
    // For start 10000 and length 240 the centre is 10120, so a = 8920 and b = 12280.
    const auto mask = popRepairMask ({ pop (start, length) }, configFor (n), PopSettings {}).weights;
    const int centre = start + length / 2;
    const int a = centre - 480 - 720, b = a + 960 + 2 * 720; // full weight over [a, b)

    // The falling ramp starts at its top, so b itself is still 1: 2401 ones.
    const auto ones = std::count (mask.begin(), mask.end(), 1.0f);
    // b - a + 1 = 3360 + 1 ones.
    EXPECT_EQ (ones, 2401);
    for (int j = a; j <= b; ++j)
        ASSERT_EQ (mask[(size_t) j], 1.0f) << j;

    // Each ramp spans 960 samples; the first value of the rising one is 0.
    EXPECT_EQ (mask[(size_t) (a - 961)], 0.0f);
    // a - 960 is the ramp's first sample and weighs 0, so only 959 ramp samples are nonzero.
    EXPECT_EQ (mask[(size_t) (a - 960)], 0.0f);
    EXPECT_GT (mask[(size_t) (a - 959)], 0.0f);
    EXPECT_GT (mask[(size_t) (b + 959)], 0.0f);
    EXPECT_EQ (mask[(size_t) (b + 960)], 0.0f);
    // Halfway up a raised cosine the weight is exactly 0.5.
    EXPECT_EQ (mask[(size_t) (a - 480)], 0.5f);

    // Raised cosines: monotonic, and the falling one mirrors the rising one.
    for (int k = 0; k < 959; ++k)
    {
        // The rising ramp must increase strictly, and the falling ramp must mirror it sample for
        // sample about the full-weight region.
        ASSERT_LT (mask[(size_t) (a - 960 + k)], mask[(size_t) (a - 959 + k)]) << k;
        ASSERT_EQ (mask[(size_t) (a - 1 - k)], mask[(size_t) (b + 1 + k)]) << k;
    }
}

TEST (PopRepairMask, RampsAreCutNotShiftedAtTheChannelEnds)
{
    // Reference: the same geometry well inside the channel.
    const int n = 40000;
    // 2000 samples exceeds the 960-sample minimum, so only the 720-sample pad applies: full weight
    // from 19280 to 22720.
    const auto farMask = popRepairMask ({ pop (20000, 2000) }, configFor (n), PopSettings {}).weights;
    const int farA = 20000 - 720, farB = 22000 + 720;

    struct Case
    {
        std::string name;
        PopRecord record;
        int fullStart;
        int fullEnd;
    };
    // pop(960, 2000) pads to 240..3680 and pop(500, 2000) to -220..3220; the last two rows mirror
    // them at the end. Full-weight bounds past the channel stay where they would be.
    const Case cases[] = {
        { "full weight from 5 ms after the start", pop (960, 2000), 240, 3680 },
        { "full weight from before the start", pop (500, 2000), -220, 3220 },
        { "full weight to 5 ms before the end", pop (n - 960 - 2000, 2000), n - 3680, n - 240 },
        { "full weight past the end", pop (n - 500 - 2000, 2000), n - 3220, n + 220 },
    };
    for (const auto& c : cases)
    {
        const auto mask = popRepairMask ({ c.record }, configFor (n), PopSettings {});
        EXPECT_EQ (mask.applied, 1) << c.name;
        for (int j = 0; j < n; ++j)
        {
            // At the same offset from the full-weight region the reference has
            // the same weight; beyond the 960-sample ramps both are 0.
            float expected = 1.0f;
            // Outside the full region, the weight at a given offset comes from the reference ramp
            // at the same offset, or is 0 beyond 960 samples away.
            if (j < c.fullStart)
                expected = j - c.fullStart <= -960 ? 0.0f : farMask[(size_t) (farA + j - c.fullStart)];
            else if (j >= c.fullEnd)
                expected = j - c.fullEnd >= 960 ? 0.0f : farMask[(size_t) (farB + j - c.fullEnd)];
            ASSERT_EQ (mask.weights[(size_t) j], expected) << c.name << " at " << j;
        }
    }

    const auto startMask = popRepairMask ({ pop (960, 2000) }, configFor (n), PopSettings {}).weights;
    // Full weight starts at 240, so sample 0 is 240 samples below the ramp top.
    EXPECT_GT (startMask[0], 0.5f); // 720 of the 960 ramp samples are already behind
    EXPECT_LT (startMask[0], 1.0f);
    // Full weight from -220 covers sample 0.
    EXPECT_EQ (popRepairMask ({ pop (500, 2000) }, configFor (n), PopSettings {}).weights[0], 1.0f);
}

TEST (PopRepairMask, OverlappingMasksTakeTheLargerWeight)
{
    const int n = 20000;
    // The pairs make ramps overlap, put a ramp against the other mask's full region, and place one
    // mask inside the other.
    const std::vector<std::pair<PopRecord, PopRecord>> pairs = {
        { pop (5000, 240), pop (7000, 240) },  // ramps overlap
        { pop (5000, 240), pop (5600, 2000) }, // a ramp under the other's full region
        { pop (5000, 3000), pop (5100, 100) }, // one inside the other
    };
    for (const auto& [first, second] : pairs)
    {
        const auto both = popRepairMask ({ first, second }, configFor (n), PopSettings {});
        const auto one = popRepairMask ({ first }, configFor (n), PopSettings {}).weights;
        const auto other = popRepairMask ({ second }, configFor (n), PopSettings {}).weights;
        EXPECT_EQ (both.applied, 2);
        for (int j = 0; j < n; ++j)
            ASSERT_EQ (both.weights[(size_t) j], std::max (one[(size_t) j], other[(size_t) j]))
                << first.start << " and " << second.start << " at " << j;
        // Taking the maximum, not the sum, keeps every weight at or below 1.
        EXPECT_LE (*std::max_element (both.weights.begin(), both.weights.end()), 1.0f);
    }
}

TEST (PopRepairMask, StrengthScalesTheWholeMask)
{
    const int n = 20000;
    const auto full = popRepairMask ({ pop (8000, 500) }, configFor (n), PopSettings {}).weights;
    for (float strength : { 0.5f, 0.25f })
    {
        PopSettings s;
        s.strength = strength;
        // Strength enters through both the config and the settings; each weight must equal the
        // unscaled one times strength exactly.
        const auto scaled = popRepairMask ({ pop (8000, 500) }, configFor (n, s), s).weights;
        for (int j = 0; j < n; ++j)
            ASSERT_EQ (scaled[(size_t) j], full[(size_t) j] * strength) << j;
    }
}

//==============================================================================
TEST (RepairPops, CountsOnlyRecordsThatReachTheChannel)
{
    const int n = 10000;
    struct Case
    {
        std::string name;
        std::vector<PopRecord> pops;
        int applied;
    };
    // A record counts only if [start, start + length) shares a sample with [0, n). pop(-500, 500)
    // ends at 0 and misses; pop(-500, 600) reaches 100 samples in. A start near the int limit must
    // be rejected even though start + length exceeds that limit. In the mixed row only pop(100,
    // 50) and pop(7000, 300) count.
    const std::vector<Case> cases = {
        { "empty list", {}, 0 },
        { "length 0", { pop (5000, 0) }, 0 },
        { "negative length", { pop (5000, -10) }, 0 },
        { "starts at the end", { pop (n, 100) }, 0 },
        { "starts past the end", { pop (n + 5000, 100) }, 0 },
        { "ends before the start", { pop (-500, 400) }, 0 },
        { "ends at the start", { pop (-500, 500) }, 0 },
        { "reaches into the start", { pop (-500, 600) }, 1 },
        { "last sample", { pop (n - 1, 1) }, 1 },
        { "far beyond int range", { pop (2147483000, 2000) }, 0 },
        { "mixed", { pop (5000, 0), pop (100, 50), pop (n, 10), pop (7000, 300) }, 2 },
    };
    const auto input = test::whiteNoise (n, 0.1f, 4u);
    for (const auto& c : cases)
    {
        auto x = input;
        EXPECT_EQ (repairPops (x.data(), n, fs, c.pops, PopSettings {}), c.applied) << c.name;
        // If no record is applied, no sample may change; if one is applied, something must change.
        if (c.applied == 0)
        {
            EXPECT_EQ (x, input) << c.name << ": samples changed although nothing was applied";
        }
        else
        {
            EXPECT_NE (x, input) << c.name;
        }
    }
}

TEST (RepairPops, InvalidSettingsOrChannelLeaveTheSamplesAlone)
{
    const int n = 10000;
    const auto input = test::whiteNoise (n, 0.1f, 4u);
    const std::vector<PopRecord> pops { pop (5000, 500) };

    struct Case
    {
        std::string name;
        PopSettings settings;
        double rate;
    };
    std::vector<Case> cases;
    // Each row starts from default settings with one change and an optional rate.
    auto add = [&] (std::string name, auto change, double rate = fs)
    {
        PopSettings s;
        change (s);
        cases.push_back ({ std::move (name), s, rate });
    };
    // Each of these settings fails strict validation in the settings table, and repairPops then
    // returns 0.
    add ("strength 0", [] (PopSettings& s) { s.strength = 0.0f; });
    add ("strength NaN", [] (PopSettings& s) { s.strength = std::numeric_limits<float>::quiet_NaN(); });
    add ("cutHz at 0.95 Nyquist", [] (PopSettings& s) { s.cutHz = 22800.0f; });
    add ("cutHz NaN", [] (PopSettings& s) { s.cutHz = std::numeric_limits<float>::quiet_NaN(); });
    add ("negative fade", [] (PopSettings& s) { s.repairFadeMs = -1.0f; });
    add ("maxSpanMs 0", [] (PopSettings& s) { s.maxSpanMs = 0.0f; });
    add (
        "rate 0", [] (PopSettings&) {}, 0.0);
    add (
        "rate NaN", [] (PopSettings&) {}, std::numeric_limits<double>::quiet_NaN());

    for (const auto& c : cases)
    {
        auto x = input;
        EXPECT_EQ (repairPops (x.data(), n, c.rate, pops, c.settings), 0) << c.name;
        EXPECT_EQ (x, input) << c.name;
    }
    // A null buffer or a zero count also applies nothing.
    EXPECT_EQ (repairPops (nullptr, n, fs, pops, PopSettings {}), 0);
    auto x = input;
    EXPECT_EQ (repairPops (x.data(), 0, fs, pops, PopSettings {}), 0);
    EXPECT_EQ (x, input);
}

TEST (RepairPops, RemovesLowContentByStrengthAndKeepsHigherContentInPhase)
{
    // 30 Hz lies 48 dB down the squared 60 Hz high-pass; 300 Hz passes it
    // untouched and without delay. Under full weight the low tone is scaled by
    // about 1 - strength and the high one stays put.
    const int n = 48000, from = 20000, to = 28000;
    const auto low = test::sine (n, 30.0, fs, 0.4f);
    const auto high = test::sine (n, 300.0, fs, 0.2f);
    auto input = low;
    test::addInto (input, high);

    struct Case
    {
        float strength;
        float lowGain;
    };
    // Strength 2 is clamped to 1, so the low tone is removed just as at full strength.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, 0.5f }, { 0.25f, 0.75f }, { 2.0f, 0.0f } };
    for (const auto& c : cases)
    {
        PopSettings s;
        s.strength = c.strength;
        auto x = input;
        ASSERT_EQ (repairPops (x.data(), n, fs, { pop (from, to - from) }, s), 1);

        const auto mask = popRepairMask ({ pop (from, to - from) }, configFor (n, s), s).weights;
        // The mask peaks at the clamped strength.
        EXPECT_EQ (*std::max_element (mask.begin(), mask.end()), std::min (c.strength, 1.0f));
        // Inside the pop the weight is at its peak, so the low tone must be scaled by lowGain,
        // within 0.005, and the 300 Hz tone kept.
        for (int i = from; i < to; ++i)
        {
            const float expected = c.lowGain * low[(size_t) i] + high[(size_t) i];
            ASSERT_NEAR (x[(size_t) i], expected, 0.005f) << "strength " << c.strength << " at " << i;
        }
        for (int i = 0; i < n; ++i)
        {
            // Zero-weight samples keep their exact bits.
            if (mask[(size_t) i] == 0.0f)
            {
                ASSERT_TRUE (sameBits (x[(size_t) i], input[(size_t) i])) << "outside the mask at " << i;
            }
        }
    }
}

TEST (RepairPops, NonFiniteSamplesUnderTheMaskBecomeFiniteAndOthersStay)
{
    const int n = 20000;
    auto input = test::whiteNoise (n, 0.05f, 9u);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The pop at 9800..10300 plus its pad covers 10000 and 10100; samples 100 and 19990 lie far
    // outside any ramp.
    input[10000] = nan;  // inside the mask
    input[10100] = -inf; // inside the mask
    input[100] = nan;    // outside
    input[19990] = inf;  // outside

    auto x = input;
    const std::vector<PopRecord> pops { pop (9800, 500) };
    ASSERT_EQ (repairPops (x.data(), n, fs, pops, PopSettings {}), 1);
    const auto mask = popRepairMask (pops, configFor (n), PopSettings {}).weights;
    for (int i = 0; i < n; ++i)
    {
        if (mask[(size_t) i] > 0.0f)
            ASSERT_TRUE (std::isfinite (x[(size_t) i])) << i;
        else
            ASSERT_TRUE (sameBits (x[(size_t) i], input[(size_t) i])) << i;
    }
}

TEST (RepairPops, EqualsTheWholeMaskBlendedWithTheWholeHighPassedChannel)
{
    // The repair builds its mask and its high-passed copy only where the
    // masks reach; this is the same blend spelled out over the whole channel.
    // The channel spans many of the filter's working blocks, so masks fall
    // across block edges, and it holds a NaN under one mask.
    const int n = 150000;
    auto input = test::whiteNoise (n, 0.05f, 21u);
    test::addHannBurst (input, 70000, 3000, 35.0, fs, 0.4f);
    // The NaN sits under pop(40000, 100).
    input[40010] = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        std::string name;
        std::vector<PopRecord> pops;
        float strength;
    };
    // pop(n + 10, 5) lies past the end and counts for nothing; the half-strength row scales every
    // weight by 0.5.
    const std::vector<Case> cases = {
        { "one", { pop (70000, 3000) }, 1.0f },
        { "unsorted, overlapping and touching",
          { pop (100000, 3000), pop (40000, 100), pop (40500, 2000), pop (16000, 800), pop (103500, 400) },
          1.0f },
        { "cut at both ends", { pop (-200, 400), pop (n - 300, 1000), pop (n + 10, 5) }, 1.0f },
        { "half strength", { pop (70000, 3000), pop (32760, 500) }, 0.5f },
    };
    for (const auto& c : cases)
    {
        PopSettings settings;
        settings.strength = c.strength;
        const auto config = configFor (n, settings);
        const auto mask = popRepairMask (c.pops, config, settings);

        BiquadSections sections;
        // The high-pass is designed from the validated config's cutHz and cutOrder.
        designButterworth (fs, config.cutHz, config.cutOrder, true, sections);
        // The filtered copy starts from finiteSamples of the input.
        auto highPassed = finiteSamples (input.data(), n);
        zeroPhaseFilter (highPassed, sections, settlingSamples (fs, config.cutHz));
        auto expected = input;
        for (int i = 0; i < n; ++i)
        {
            const double w = mask.weights[(size_t) i];
            // Written as !(w > 0) so that only strictly positive weights change a sample.
            if (! (w > 0.0))
                continue;
            // A non-finite original blends as 0.
            const double original = std::isfinite (input[(size_t) i]) ? (double) input[(size_t) i] : 0.0;
            // The blend runs in double and is cast to float once, so the result can match the
            // repair bit for bit.
            expected[(size_t) i] = static_cast<float> ((1.0 - w) * original + w * highPassed[(size_t) i]);
        }

        auto x = input;
        // The returned count must equal the mask's applied count.
        EXPECT_EQ (repairPops (x.data(), n, fs, c.pops, settings), mask.applied) << c.name;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (sameBits (x[(size_t) i], expected[(size_t) i])) << c.name << " at " << i;
    }
}

TEST (RepairPops, TinyChannelsDoNotBreak)
{
    for (int n : { 1, 2, 3, 100 })
    {
        auto x = test::whiteNoise (n, 0.1f, 1u);
        // A one-sample pop at 0 counts as applied for every size, down to a one-sample channel,
        // and must leave finite output.
        EXPECT_EQ (repairPops (x.data(), n, fs, { pop (0, 1) }, PopSettings {}), 1) << n;
        for (float v : x)
            EXPECT_TRUE (std::isfinite (v)) << n;
    }
}

//==============================================================================
TEST (DetectAndRepairPops, LowBurstInNoiseIsFoundAndRemoved)
{
    // The burst sits in noise of 0.001 amplitude.
    const int n = 96000, at = 48000, length = 2880; // a 60 ms burst at 1 s
    auto input = test::whiteNoise (n, 0.001f, 7u);
    test::addHannBurst (input, at, length, 40.0, fs, 0.3f);

    const auto pops = detectPops (input.data(), n, fs, PopSettings {});
    ASSERT_EQ (pops.size(), 1u);
    // The burst is reported with a centroid below 50 Hz.
    EXPECT_LT (pops[0].centroidHz, 50.0f);

    auto x = input;
    ASSERT_EQ (repairPops (x.data(), n, fs, pops, PopSettings {}), 1);

    // The burst's 40 Hz component is what the 60 Hz high-pass takes away (its
    // skirt above 60 Hz partly stays, as it should).
    const double before = componentAt (input, at, at + length, 40.0);
    const double after = componentAt (x, at, at + length, 40.0);
    // The 40 Hz component over the burst must drop by more than 20 dB.
    EXPECT_LT (20.0 * std::log10 (after / before), -20.0);

    const auto mask = popRepairMask (pops, configFor (n), PopSettings {}).weights;
    // Both ends of the burst lie under full weight.
    EXPECT_EQ (mask[(size_t) at], 1.0f);
    EXPECT_EQ (mask[(size_t) (at + length - 1)], 1.0f);
    for (int i = 0; i < n; ++i)
    {
        if (mask[(size_t) i] == 0.0f)
        {
            ASSERT_TRUE (sameBits (x[(size_t) i], input[(size_t) i])) << "outside the mask at " << i;
        }
    }
    // On failure both the input and the repaired channel are kept.
    test::keepSignalsIfFailed ({ { "input", &input }, { "repaired", &x } }, fs);
}
