#include "dsp/ClickScreening.h"
#include "dsp/ClickPeaks.h"
#include "dsp/FilterRoutines.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// The screening rules of click detection, each on a fixture built for it: the
// train rule and the per-candidate tests.

using namespace qarn::offline;

namespace
{
constexpr double fs = 48000.0;

std::vector<double> toDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// Candidates whose peaks are spaced by the given intervals (ms), from sample 10000.
std::vector<ClickCandidate> candidatesSpaced (const std::vector<double>& spacingsMs)
{
    std::vector<ClickCandidate> c (1);
    c[0].peakSample = 10000;
    for (const double ms : spacingsMs)
    {
        c.push_back ({});
        c.back().peakSample = c[c.size() - 2].peakSample + (int) std::lround (ms * 48.0);
    }
    return c;
}

std::vector<bool> rejectedFlags (const std::vector<ClickCandidate>& c)
{
    std::vector<bool> flags;
    for (const auto& x : c)
        flags.push_back (x.rejected);
    return flags;
}
} // namespace

TEST (ClickTrains, RegularRunsOfThreeOrMoreAreRejected)
{
    struct Case
    {
        std::vector<double> spacingsMs;
        std::vector<bool> rejected;
    };
    const Case cases[] = {
        { { 8, 8, 8 }, { true, true, true, true } },
        { { 8, 16, 8 }, { false, false, false, false } }, // 16 ms is out of range: no run reaches three
        { { 5, 8, 8 }, { false, true, true, true } },     // 8 > 1.35 * 5 breaks the first run
        { { 4, 5.4, 4 }, { true, true, true, true } },    // spread of 1.35 exactly still belongs
        { { 4, 5.5, 4 }, { false, false, false, false } },
        { { 3.9, 3.9 }, { false, false, false } }, // too close to be a train
        { { 14, 14 }, { true, true, true } },
        { { 8 }, { false, false } },
        { {}, { false } },
    };
    const ClickSettings settings;
    for (const auto& c : cases)
    {
        auto candidates = candidatesSpaced (c.spacingsMs);
        rejectTrains (candidates, fs, settings);
        EXPECT_EQ (rejectedFlags (candidates), c.rejected)
            << "first spacing " << (c.spacingsMs.empty() ? 0.0 : c.spacingsMs[0]);
    }
}

TEST (ClickTrains, VoicedContextDecidesOnlyWhenAskedTo)
{
    for (const bool forTrain : { false, true })
    {
        auto candidates = candidatesSpaced ({ 8, 8, 8 });
        candidates[1].voicedContext = false;
        ClickSettings settings;
        settings.voicedContextForTrain = forTrain;
        rejectTrains (candidates, fs, settings);
        EXPECT_EQ (rejectedFlags (candidates), (std::vector<bool> { true, ! forTrain, true, true }));
    }
}

TEST (ClickTrains, LongerMinimumCountNeedsLongerRuns)
{
    ClickSettings settings;
    settings.trainMinCount = 5;
    auto four = candidatesSpaced ({ 8, 8, 8 });
    rejectTrains (four, fs, settings);
    EXPECT_EQ (rejectedFlags (four), std::vector<bool> (4, false));

    auto five = candidatesSpaced ({ 8, 8, 8, 8 });
    rejectTrains (five, fs, settings);
    EXPECT_EQ (rejectedFlags (five), std::vector<bool> (5, true));
}

TEST (ClickQuietBefore, NearSilenceBeforeTheClickRejects)
{
    // 100 ms of noise at -60 dBFS; some cases put exact zeros before the click.
    const int n = 4800;
    const auto noise = test::whiteNoise (n, 0.001f, 4u);
    struct Case
    {
        int zerosFrom, zerosTo; // [from, to) set to 0
        int start;
        bool fails;
    };
    const Case cases[] = {
        { 0, 0, 3000, false },       { 1560, 3000, 3000, true }, // 30 ms of digital silence right before
        { 1560, 1800, 3000, true },                              // one quiet 5 ms window anywhere in the 30 ms
        { 1000, 1500, 3000, false },                             // quiet, but before the 30 ms searched
        { 0, 0, 119, true },                                     // fewer than half a window into the channel
        { 0, 0, 120, false },
    };
    const ClickSettings settings;
    for (const auto& c : cases)
    {
        auto x = noise;
        std::fill (x.begin() + c.zerosFrom, x.begin() + c.zerosTo, 0.0f);
        ClickRecord r;
        r.start = c.start;
        EXPECT_EQ (failsQuietBefore (x.data(), n, r, fs, settings), c.fails)
            << "zeros [" << c.zerosFrom << ", " << c.zerosTo << "), start " << c.start;
    }
}

TEST (ClickContrast, PeakOverTheLoudestNeighbour)
{
    // Flat envelope of 1 with a click of 100 at frames 100-102 (hop 16):
    // inner = 24 frames, outer = 60 frames at 48 kHz.
    std::vector<float> env (300, 1.0f);
    env[100] = env[101] = env[102] = 100.0f;
    ClickRecord r;
    r.start = 1600;
    r.length = 48;
    const ClickSettings settings;
    EXPECT_NEAR (clickContrastDb (env, 16, r, fs, settings), 20.0, 1e-9);

    // A louder frame inside the neighbourhood lowers the contrast; one inside
    // the inner guard does not.
    auto loudNeighbour = env;
    loudNeighbour[60] = 50.0f;
    EXPECT_NEAR (clickContrastDb (loudNeighbour, 16, r, fs, settings), 10.0 * std::log10 (2.0), 1e-6);
    auto closeNeighbour = env;
    closeNeighbour[80] = 50.0f;
    EXPECT_NEAR (clickContrastDb (closeNeighbour, 16, r, fs, settings), 20.0, 1e-9);

    // An envelope too short for any neighbourhood gives 0.
    EXPECT_EQ (clickContrastDb (std::vector<float> (10, 1.0f), 16, { 16, 16, 0, 0, 0, 16, 16 }, fs, settings), 0.0);
}

TEST (ClickVoicedContext, PeriodicOrLowHeavySurroundingsAreVoiced)
{
    const int n = 24000;
    const auto noise = test::whiteNoise (n, 0.01f, 8u);
    auto tone = test::sine (n, 150.0, fs, 0.2f);
    test::addInto (tone, test::sine (n, 300.0, fs, 0.1f));
    test::addInto (tone, noise);

    struct Case
    {
        const char* name;
        const std::vector<float>* signal;
        int s, e;
        bool lowBufferPresent;
        bool voiced;
    };
    const Case cases[] = {
        { "noise", &noise, 12000, 12100, true, false },
        { "tone", &tone, 12000, 12100, true, true },
        { "no low buffer", &noise, 12000, 12100, false, true },
        { "no room on either side", &noise, 1000, n - 1000, true, true },
    };
    const ClickSettings settings;
    for (const auto& c : cases)
    {
        auto band = toDouble (*c.signal);
        zeroPhaseBandFilter (band, fs, 1000.0, 8000.0);
        BandExcerpts low;
        if (c.lowBufferPresent)
        {
            auto whole = toDouble (*c.signal);
            zeroPhaseBandFilter (whole, fs, 70.0, 1000.0);
            low = BandExcerpts (std::move (whole));
        }
        EXPECT_EQ (isVoicedContext (low, BandExcerpts (band), c.s, c.e, fs, settings), c.voiced) << c.name;
    }
}

TEST (ClickOnset, BurstOpeningAVoicedPassageFails)
{
    // 150 ms of quiet noise, an impulse at 7200, then from 8000 either nothing
    // new, louder noise, or a louder 150 Hz voiced tone.
    const int n = 24000, click = 7200, passage = 8000;
    const auto quiet = test::whiteNoise (n, 0.002f, 12u);
    struct Case
    {
        const char* name;
        std::vector<float> after;
        bool fails;
    };
    auto tone = test::sine (n, 150.0, fs, 0.3f);
    test::addInto (tone, test::sine (n, 450.0, fs, 0.1f));
    const Case cases[] = {
        { "no rise", std::vector<float> (n, 0.0f), false },
        { "louder noise", test::whiteNoise (n, 0.05f, 13u), false },
        { "louder voiced tone", tone, true },
    };
    for (const auto& c : cases)
    {
        auto x = quiet;
        for (int i = passage; i < n; ++i)
            x[(size_t) i] += c.after[(size_t) i];
        x[(size_t) click] += 0.5f;

        const auto band = BandExcerpts::filtered (x.data(), n, fs, 1000.0, 8000.0);
        ClickSignals signals;
        signals.raw = x.data();
        signals.numSamples = n;
        signals.fs = fs;
        signals.band = &band;
        signals.low = BandExcerpts::filtered (x.data(), n, fs, 70.0, 1000.0);
        signals.mid = BandExcerpts::filtered (x.data(), n, fs, 200.0, 1000.0);

        ClickRecord r;
        r.start = click - 40;
        r.length = 80;
        r.coreStart = click - 8;
        r.coreLength = 16;
        EXPECT_EQ (failsOnset (signals, r, ClickSettings {}), c.fails) << c.name;
    }
}
