#include "dsp/ClickPeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

// The envelope steps of click detection: frame geometry, scores against the
// surroundings, peak picking and merging, and the measurement of one peak.

using namespace qarn::offline;

namespace
{
constexpr double fs = 48000.0;
} // namespace

TEST (ClickFrames, GeometryAt48kHz)
{
    const auto g = clickFrameGeometry (fs, -95.0f);
    EXPECT_EQ (g.length1, 256);
    EXPECT_EQ (g.hop1, 32);
    EXPECT_EQ (g.length2, 96);
    EXPECT_EQ (g.hop2, 16);
    EXPECT_EQ (g.guard1, 12);
    EXPECT_EQ (g.outer1, 68);
    EXPECT_EQ (g.guard2, 24);
    EXPECT_EQ (g.outer2, 135);
    // Energy of a 256-sample Hann frame of a signal at -95 dBFS.
    EXPECT_NEAR (g.floor1, 256 * std::pow (10.0, -9.5) * 0.375, 1e-6 * g.floor1);
    EXPECT_NEAR (g.floor2, 96 * std::pow (10.0, -9.5) * 0.375, 1e-6 * g.floor2);
    EXPECT_EQ (mergeSeparation (fs, g.hop1, ClickSettings {}), 6);

    // Absurd rates still give usable, positive sizes.
    for (const double rate : { 1e-3, 1.0, 1e9 })
    {
        const auto h = clickFrameGeometry (rate, -95.0f);
        EXPECT_GE (h.length1, 8);
        EXPECT_GE (h.hop1, 1);
        EXPECT_GE (h.hop2, 1);
        EXPECT_GE (h.outer1, h.guard1 + 4);
        EXPECT_GE (h.outer2, h.guard2 + 4);
    }
}

TEST (ClickFrames, ScoresMatchADirectComputation)
{
    // A random envelope with silent stretches and a few strong frames; the
    // reference recomputes both context medians by a full sort for every frame.
    std::mt19937 rng (3);
    std::exponential_distribution<float> energy (1.0f);
    std::vector<float> env (700);
    for (size_t i = 0; i < env.size(); ++i)
        env[i] = (i >= 200 && i < 260) ? 0.0f : energy (rng);
    env[100] = env[400] = 500.0f;
    env[650] = 1e-21f;
    const auto g = clickFrameGeometry (fs, -95.0f);

    auto median = [&] (int from, int to, bool& valid)
    {
        std::vector<float> v;
        for (int j = std::max (0, from); j <= std::min (to, (int) env.size() - 1); ++j)
            v.push_back (env[(size_t) j]);
        valid = v.size() >= 4;
        std::sort (v.begin(), v.end());
        return valid ? v[v.size() / 2] : 0.0f;
    };

    const auto scores = frameScores (env, g);
    ASSERT_EQ (scores.size(), env.size());
    for (int i = 0; i < (int) env.size(); ++i)
    {
        bool leftValid = false, rightValid = false;
        const float left = median (i - g.outer1, i - g.guard1, leftValid);
        const float right = median (i + g.guard1, i + g.outer1, rightValid);
        float expected = -1000.0f;
        if ((leftValid || rightValid) && env[(size_t) i] > 1e-20f)
            expected =
                10.0f * std::log10 (env[(size_t) i] / std::max (1e-20f, std::max (g.floor1, std::max (left, right))));
        ASSERT_EQ (scores[(size_t) i], expected) << "frame " << i;
    }
}

TEST (ClickFrames, OnePeakPerRunAtItsFirstMaximum)
{
    struct Case
    {
        std::vector<float> scores;
        float threshold;
        std::vector<int> peaks;
    };
    const Case cases[] = {
        { { 0, 17, 0 }, 18.0f, {} },                       // 17 dB starts no run at 18 dB ...
        { { 0, 17, 0 }, 9.0f, { 1 } },                     // ... but does at 9 dB
        { { 9, 12, 12, 10, 0, 20 }, 9.0f, { 1, 5 } },      // a tie keeps the earlier frame; a run at the end
        { { -1000, 8.999f, 9, 8, 9.5f }, 9.0f, { 2, 4 } }, // the threshold itself counts
        { {}, 9.0f, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pickPeaks (c.scores, c.threshold), c.peaks);
}

TEST (ClickFrames, PeaksWithinTheSeparationMerge)
{
    struct Case
    {
        std::vector<int> peaks;
        std::vector<float> scores; // by frame
        std::vector<int> kept;
    };
    std::vector<float> equal (40, 12.0f);
    std::vector<float> laterHigher = equal;
    laterHigher[16] = 15.0f;
    std::vector<float> rising = equal;
    rising[16] = 13.0f;
    rising[22] = 14.0f;
    const Case cases[] = {
        { { 10, 16 }, equal, { 10 } },         // 6 frames apart: one peak, the earlier on a tie
        { { 10, 17 }, equal, { 10, 17 } },     // 7 frames apart: two
        { { 10, 16 }, laterHigher, { 16 } },   // the higher score replaces
        { { 10, 16, 22 }, rising, { 22 } },    // each replacement becomes the new reference
        { { 10, 16, 22 }, equal, { 10, 22 } }, // a dropped peak is no reference
    };
    for (const auto& c : cases)
        EXPECT_EQ (mergePeaks (c.peaks, c.scores, 6), c.kept);
}

TEST (ClickMeasurement, RegionCoreAndRiseFollowTheExcessEnvelope)
{
    // A fine envelope of 1 (the background) with a hand-made burst of excess
    // 0.5, 5, 50, 100, 40, 10, 1, 0.5 on frames 196-203. The coarse peak at
    // frame 100 maps to fine frame 200, whose search finds the maximum at 199.
    // Every expectation below is the step's own arithmetic, done by hand.
    const auto g = clickFrameGeometry (fs, -95.0f);
    std::vector<float> fine (400, 1.0f);
    const float burst[] = { 0.5f, 5.0f, 50.0f, 100.0f, 40.0f, 10.0f, 1.0f, 0.5f };
    for (int i = 0; i < 8; ++i)
        fine[(size_t) (196 + i)] += burst[i];
    const BandExcerpts band (std::vector<double> (400 * 16, 0.0));
    ClickSettings settings;
    settings.periodicCheck = false;
    std::vector<float> scratch;

    const auto c = refinePeak (100, 12.5f, fine, band, g, fs, settings, scratch);
    ASSERT_TRUE (c.has_value());

    // Region at 1 % of the peak excess (1.0): frames 197-202, the left edge
    // interpolated between 196 and 197, the right one reaching 203 where the
    // excess is back to 0.5 = half the level.
    const double left = 196.0 + (1.0 - 0.5) / (5.0 - 0.5), right = 203.0 - (1.0 - 0.5) / (1.0 - 0.5);
    // Core at 12 dB below the peak: frames 198-201.
    const double coreLevel = 100.0 * std::pow (10.0, -1.2);
    const double coreLeft = 197.0 + (coreLevel - 5.0) / (50.0 - 5.0);
    const double coreRight = 202.0 - (coreLevel - 1.0) / (10.0 - 1.0);
    // Rise on amplitudes (square roots of the excess): 10 % of 10 is crossed
    // between frames 196 and 197, 90 % between 198 and 199.
    const double p10 = 196.0 + (1.0 - std::sqrt (0.5)) / (std::sqrt (5.0) - std::sqrt (0.5));
    const double p90 = 198.0 + (9.0 - std::sqrt (50.0)) / (10.0 - std::sqrt (50.0));
    const double msPerFrame = 16.0 * 1000.0 / fs;

    EXPECT_EQ (c->peakSample, 199 * 16);
    EXPECT_EQ (c->record.scoreDb, 12.5f);
    EXPECT_EQ (c->record.start, (int) std::lround (16.0 * left));
    EXPECT_EQ (c->record.length, (int) std::lround (16.0 * right) + 1 - c->record.start);
    EXPECT_EQ (c->record.coreStart, (int) std::lround (16.0 * coreLeft));
    EXPECT_EQ (c->record.coreLength, (int) std::lround (16.0 * coreRight) + 1 - c->record.coreStart);
    EXPECT_NEAR (c->record.widthMs, (right - left) * msPerFrame, 1e-5);
    EXPECT_NEAR (c->record.riseMs, (p90 - p10) * msPerFrame, 1e-5);
    EXPECT_FALSE (c->rejected);
    EXPECT_TRUE (c->voicedContext);

    // The limits drop it just below the measured width and rise; a flat
    // envelope has no excess at all.
    struct Case
    {
        float maxWidthMs, maxRiseMs;
        bool kept;
    };
    const float width = c->record.widthMs, rise = c->record.riseMs;
    for (const auto& limit : { Case { width + 0.01f, rise + 0.01f, true }, Case { width - 0.01f, 30.0f, false },
                               Case { 30.0f, rise - 0.01f, false } })
    {
        ClickSettings s = settings;
        s.maxWidthMs = limit.maxWidthMs;
        s.maxRiseMs = limit.maxRiseMs;
        EXPECT_EQ (refinePeak (100, 12.5f, fine, band, g, fs, s, scratch).has_value(), limit.kept)
            << "width limit " << limit.maxWidthMs << ", rise limit " << limit.maxRiseMs;
    }
    EXPECT_FALSE (refinePeak (100, 12.5f, std::vector<float> (400, 1.0f), band, g, fs, settings, scratch).has_value());
}

TEST (ClickMeasurement, PeriodicBandAroundThePeakDropsIt)
{
    // The same burst; the band signal around the peak is either noise or a
    // 200 Hz pulse train (a voice's glottal pulses seen through the band).
    const auto g = clickFrameGeometry (fs, -95.0f);
    std::vector<float> fine (400, 1.0f);
    fine[199] += 100.0f;
    fine[198] += 30.0f;
    fine[200] += 30.0f;

    std::mt19937 rng (5);
    std::normal_distribution<double> gauss (0.0, 1.0);
    std::vector<double> noise (400 * 16), pulses (400 * 16, 0.0);
    for (auto& v : noise)
        v = gauss (rng);
    for (size_t i = 0; i < pulses.size(); i += 240)
        pulses[i] = 1.0;

    for (const bool periodic : { false, true })
    {
        const BandExcerpts band (periodic ? pulses : noise);
        std::vector<float> scratch;
        const ClickSettings settings;
        EXPECT_EQ (refinePeak (100, 12.5f, fine, band, g, fs, settings, scratch).has_value(), ! periodic)
            << (periodic ? "pulse train" : "noise");
        EXPECT_EQ (periodicityAtPeak (band, 199 * 16, fs, settings) >= 0.8, periodic);
    }
}
