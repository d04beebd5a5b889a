#include "dsp/ClickRepair.h"
#include "dsp/ClickDetection.h"
#include "tests/support/DenseSolve.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/SpeechLike.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

using namespace qarn::offline;

namespace
{
constexpr double fs = 48000.0;

// A 700 Hz sine with a little noise: what the repair should bring back.
std::vector<float> cleanSignal (int length = 24000)
{
    auto x = test::sine (length, 700.0, fs, 0.5f);
    test::addInto (x, test::whiteNoise (length, 0.003f, 17u));
    return x;
}

ClickRecord coreAt (int coreStart, int coreLength)
{
    ClickRecord r;
    r.start = coreStart - 20;
    r.length = coreLength + 40;
    r.coreStart = coreStart;
    r.coreLength = coreLength;
    return r;
}

void spike (std::vector<float>& x, int at, int width, float amplitude)
{
    for (int i = at; i < at + width; ++i)
        x[(size_t) i] += amplitude;
}

double maxAbsError (const std::vector<float>& a, const std::vector<float>& b, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e = std::max (e, (double) std::abs (a[(size_t) i] - b[(size_t) i]));
    return e;
}

// Samples outside [from, to) must be bit-identical.
void expectUntouchedOutside (const std::vector<float>& before, const std::vector<float>& after, int from, int to)
{
    ASSERT_EQ (before.size(), after.size());
    for (int i = 0; i < (int) before.size(); ++i)
    {
        if (i >= from && i < to)
            continue;
        ASSERT_EQ (std::memcmp (&before[(size_t) i], &after[(size_t) i], sizeof (float)), 0) << "sample " << i;
    }
}

double sumOfSquaredDifferences (const std::vector<float>& a, const std::vector<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double d = (double) a[(size_t) i] - b[(size_t) i];
        sum += d * d;
    }
    return sum;
}

using Dense = test::DenseMatrix;
using test::denseSolve;

// The interpolation written the slow, direct way for a gap well inside the
// channel: an order-p predictor from the Yule-Walker equations of the context
// autocorrelation, then the gap values that minimise the summed squared
// prediction error of every position whose predictor touches the gap, from
// normal equations assembled term by term.
std::vector<double> referenceInterpolation (const std::vector<float>& x, int f, int g, int p, int ctx)
{
    std::vector<double> r ((size_t) p + 1, 0.0);
    for (const auto& [a, b] : { std::pair { f - ctx, f }, std::pair { g, g + ctx } })
        for (int lag = 0; lag <= p; ++lag)
            for (int j = a; j + lag < b; ++j)
                r[(size_t) lag] += (double) x[(size_t) j] * x[(size_t) (j + lag)];
    r[0] *= 1.000001;

    Dense yw ((size_t) p, std::vector<double> ((size_t) p));
    std::vector<double> ywRhs ((size_t) p);
    for (int i = 0; i < p; ++i)
    {
        for (int j = 0; j < p; ++j)
            yw[(size_t) i][(size_t) j] = r[(size_t) std::abs (i - j)];
        ywRhs[(size_t) i] = -r[(size_t) i + 1];
    }
    const auto coefficients = denseSolve (yw, ywRhs);
    std::vector<double> a { 1.0 };
    a.insert (a.end(), coefficients.begin(), coefficients.end());

    const int n = g - f;
    Dense m ((size_t) n, std::vector<double> ((size_t) n, 0.0));
    std::vector<double> rhs ((size_t) n, 0.0);
    for (int t = f; t < g + p; ++t)
    {
        // e[t] = sum a[i] x[t - i] = (gap part) + known.
        double known = 0.0;
        for (int i = 0; i <= p; ++i)
            if (t - i < f || t - i >= g)
                known += a[(size_t) i] * x[(size_t) (t - i)];
        for (int i = 0; i <= p; ++i)
        {
            const int u = t - i - f;
            if (u < 0 || u >= n)
                continue;
            for (int k = 0; k <= p; ++k)
            {
                const int v = t - k - f;
                if (v >= 0 && v < n)
                    m[(size_t) u][(size_t) v] += a[(size_t) i] * a[(size_t) k];
            }
            rhs[(size_t) u] -= a[(size_t) i] * known;
        }
    }
    return denseSolve (m, rhs);
}
} // namespace

TEST (InterpolateGap, MatchesTheDirectLeastSquaresSolution)
{
    struct Case
    {
        int order, gapLength;
    };
    for (const auto& c : { Case { 8, 1 }, Case { 8, 30 }, Case { 16, 100 }, Case { 48, 60 } })
    {
        auto x = cleanSignal();
        const int f = 10000, g = f + c.gapLength;
        spike (x, f, c.gapLength, 0.3f);
        ClickSettings settings;
        settings.arOrder = c.order;
        settings.fadeMs = 0.0f;
        const int ctx = std::max (4 * c.order, 960);

        const auto expected = referenceInterpolation (x, f, g, c.order, ctx);
        ASSERT_TRUE (interpolateGap (x.data(), (int) x.size(), f, g, fs, settings));
        for (int u = 0; u < c.gapLength; ++u)
            EXPECT_NEAR (x[(size_t) (f + u)], expected[(size_t) u], 1e-4) << "order " << c.order << " gap sample " << u;
    }
}

TEST (RepairClicks, DetectedSpikeOnASineIsRestoredAndNothingElseMoves)
{
    const auto clean = cleanSignal (48000);
    auto damaged = clean;
    spike (damaged, 24000, 3, 0.6f);

    const auto clicks = detectClicks (damaged.data(), (int) damaged.size(), fs, {});
    ASSERT_EQ (clicks.size(), 1u);
    auto repaired = damaged;
    EXPECT_EQ (repairClicks (repaired.data(), (int) repaired.size(), clicks, fs, {}), 1);
    test::keepSignalsIfFailed ({ { "clean", &clean }, { "damaged", &damaged }, { "repaired", &repaired } }, fs);

    // The gap is the core widened by 24 samples on each side.
    const int from = clicks[0].coreStart - 24, to = clicks[0].coreStart + clicks[0].coreLength + 24;
    EXPECT_LE (from, 24000);
    EXPECT_GE (to, 24003);
    expectUntouchedOutside (damaged, repaired, from, to);
    // The damage was 0.6; the interpolation follows the sine to within a
    // small fraction of that (the noise alone is 0.003 rms).
    EXPECT_GT (maxAbsError (damaged, clean, from, to), 0.59);
    EXPECT_LT (maxAbsError (repaired, clean, from, to), 0.03);
}

TEST (RepairClicks, GapLimitIs12ms)
{
    // A core of L samples becomes a gap of L + 48 samples (0.5 ms padding on each side).
    struct Case
    {
        int gapLength;
        int repaired;
    };
    for (const auto& c : { Case { 576, 1 }, Case { 577, 0 } })
    {
        auto x = cleanSignal();
        const int coreStart = 10000, coreLength = c.gapLength - 48;
        spike (x, coreStart, coreLength, 0.2f);
        const auto before = x;
        EXPECT_EQ (repairClicks (x.data(), (int) x.size(), { coreAt (coreStart, coreLength) }, fs, {}), c.repaired)
            << c.gapLength;
        if (c.repaired == 0)
            EXPECT_EQ (x, before) << c.gapLength;
        else
            EXPECT_NE (x, before) << c.gapLength;
    }
}

TEST (RepairClicks, TouchingGapsMergeIntoOne)
{
    // Cores of 10 samples widened by 24: the first gap is [976, 1034); a second
    // core at 1058 gives a gap from 1034 (touching), one at 1059 leaves a
    // one-sample space.
    struct Case
    {
        int secondCore;
        int gaps;
    };
    for (const auto& c : { Case { 1058, 1 }, Case { 1059, 2 }, Case { 1005, 1 } })
    {
        auto x = cleanSignal();
        spike (x, 1000, 10, 0.4f);
        spike (x, c.secondCore, 10, 0.4f);
        const std::vector<ClickRecord> clicks { coreAt (c.secondCore, 10), coreAt (1000, 10) }; // any order
        EXPECT_EQ (repairClicks (x.data(), (int) x.size(), clicks, fs, {}), c.gaps)
            << "second core at " << c.secondCore;
    }
}

TEST (RepairClicks, ClicksAtTheChannelEdgesAreRemoved)
{
    // At the first sample the left context is empty and the right context
    // alone feeds the model (and the mirror case at the end). The padding is
    // cut off there, so the edge sample itself is damaged: no ramp may keep it.
    const auto clean = cleanSignal();
    const int n = (int) clean.size();
    struct Case
    {
        int core;
        int gapFrom, gapTo;
    };
    for (const auto& c : { Case { 0, 0, 27 }, Case { n - 3, n - 27, n } })
    {
        auto x = clean;
        spike (x, c.core, 3, 0.6f);
        const auto damaged = x;
        EXPECT_EQ (repairClicks (x.data(), n, { coreAt (c.core, 3) }, fs, {}), 1) << "core at " << c.core;
        expectUntouchedOutside (damaged, x, c.gapFrom, c.gapTo);
        // The model's system takes the samples beyond the edge as zeros, so the
        // repair tapers towards 0 there; the 0.6 spike must be gone, and above
        // all from the edge sample itself, which a ramp would have kept.
        EXPECT_LT (maxAbsError (x, clean, c.gapFrom, c.gapTo), 0.25) << "core at " << c.core;
        const int edge = c.core == 0 ? 0 : n - 1;
        EXPECT_LT (std::abs (x[(size_t) edge] - clean[(size_t) edge]), 0.1) << "core at " << c.core;
    }
}

TEST (RepairClicks, ModelOrderIsClampedTo8Through128)
{
    struct Case
    {
        int order, sameAs;
    };
    for (const auto& c : { Case { 4, 8 }, Case { -3, 8 }, Case { 500, 128 } })
    {
        auto damaged = cleanSignal();
        spike (damaged, 10000, 20, 0.3f);
        auto a = damaged, b = damaged;
        ClickSettings sa, sb;
        sa.arOrder = c.order;
        sb.arOrder = c.sameAs;
        ASSERT_EQ (repairClicks (a.data(), (int) a.size(), { coreAt (10000, 20) }, fs, sa), 1);
        ASSERT_EQ (repairClicks (b.data(), (int) b.size(), { coreAt (10000, 20) }, fs, sb), 1);
        EXPECT_EQ (a, b) << "order " << c.order;
    }

    // And the order does matter in between.
    auto damaged = cleanSignal();
    spike (damaged, 10000, 20, 0.3f);
    auto a = damaged, b = damaged;
    ClickSettings s8, s16;
    s8.arOrder = 8;
    s16.arOrder = 16;
    repairClicks (a.data(), (int) a.size(), { coreAt (10000, 20) }, fs, s8);
    repairClicks (b.data(), (int) b.size(), { coreAt (10000, 20) }, fs, s16);
    EXPECT_NE (a, b);
}

TEST (RepairClicks, FadeBlendsWithTheDamagedSamplesOnlyWhenLongerThanZero)
{
    // Two differently damaged copies: without a fade the solution replaces
    // the gap outright, so both come out the same (the interpolation reads
    // only the context); with the 24-sample fade the ends keep some damage.
    const int core = 10000, length = 20, from = core - 24, to = core + length + 24;
    auto first = cleanSignal(), second = first;
    spike (first, from, to - from, 0.2f);
    spike (second, from, to - from, -0.2f);

    ClickSettings noFade;
    noFade.fadeMs = 0.0f;
    auto a = first, b = second;
    ASSERT_EQ (repairClicks (a.data(), (int) a.size(), { coreAt (core, length) }, fs, noFade), 1);
    ASSERT_EQ (repairClicks (b.data(), (int) b.size(), { coreAt (core, length) }, fs, noFade), 1);
    EXPECT_EQ (a, b);

    auto c = first, d = second;
    ASSERT_EQ (repairClicks (c.data(), (int) c.size(), { coreAt (core, length) }, fs, {}), 1);
    ASSERT_EQ (repairClicks (d.data(), (int) d.size(), { coreAt (core, length) }, fs, {}), 1);
    EXPECT_NE (c[(size_t) from], d[(size_t) from]);
    EXPECT_EQ (c[(size_t) (from + 30)], d[(size_t) (from + 30)]); // the middle is the solution alone
    // The first sample of the ramp keeps almost all of its damage: w = 0.5 (1 - cos (pi / 48)).
    EXPECT_NEAR (c[(size_t) from] - d[(size_t) from], 0.4 * (1.0 - 0.5 * (1.0 - std::cos (std::numbers::pi / 48.0))),
                 1e-4);
}

TEST (RepairClicks, ClicksInPausesAreRemovedHoweverLoudTheyAre)
{
    // In a pause the gap holds little but the click, so a good repair takes
    // away almost all of its energy: the louder the click, the larger that
    // drop, and it must not be mistaken for a failed model.
    test::SpeechLikeOptions options;
    options.seconds = 4.0;
    options.noiseRms = 0.0009f; // -61 dBFS
    options.seed = 3;
    const auto clean = test::speechLike (options);
    const auto pauses = test::pausesBetweenSounds (options, 0.3);
    ASSERT_FALSE (pauses.empty());
    const auto longest =
        *std::max_element (pauses.begin(), pauses.end(),
                           [] (const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
    const int at = (longest.first + longest.second) / 2;
    // The background over the click and 0.5 ms on each side: noise alone.
    const double background =
        sumOfSquaredDifferences (clean, std::vector<float> (clean.size(), 0.0f), at - 24, at + 26);
    ASSERT_LT (background, 2.0 * 50 * options.noiseRms * options.noiseRms) << "voice in the pause";

    for (const double levelDb : { 30.0, 37.0, 45.0 })
    {
        // A two-sample click (a, a / 2: energy 1.25 a^2) whose energy stands
        // levelDb above that background.
        const auto amplitude = (float) std::sqrt (background * std::pow (10.0, levelDb / 10.0) / 1.25);
        auto damaged = clean;
        damaged[(size_t) at] += amplitude;
        damaged[(size_t) at + 1] += 0.5f * amplitude;

        const auto clicks = detectClicks (damaged.data(), (int) damaged.size(), fs, {});
        ASSERT_EQ (clicks.size(), 1u) << levelDb << " dB";
        auto repaired = damaged;
        EXPECT_EQ (repairClicks (repaired.data(), (int) repaired.size(), clicks, fs, {}), 1) << levelDb << " dB";
        test::keepSignalsIfFailed ({ { "clean", &clean }, { "damaged", &damaged }, { "repaired", &repaired } }, fs);

        const int n = (int) clean.size();
        const double damageBefore = sumOfSquaredDifferences (damaged, clean, 0, n);
        const double damageAfter = sumOfSquaredDifferences (repaired, clean, 0, n);
        EXPECT_LT (10.0 * std::log10 (damageAfter / damageBefore), -20.0) << levelDb << " dB";
    }
}

TEST (RepairClicks, OnlyARepairThatAddsEnergyOrIsNotFiniteIsUndone)
{
    // A loud tone that stops just before a one-sample click in near-silence:
    // the model, fitted mostly to the tone, carries it on into the gap and
    // raises the gap's energy by about 60 dB. A huge spike on a tone is the
    // other way round: its repair lowers the energy by about 60 dB, which is
    // what removing a loud click looks like. An infinite sample in the gap
    // blends into a result that is not finite.
    const int core = 10024;
    auto toneThenQuiet = test::sine (24000, 700.0, fs, 0.5f);
    std::fill (toneThenQuiet.begin() + core - 24, toneThenQuiet.end(), 0.0f);
    test::addInto (toneThenQuiet, test::whiteNoise (24000, 1e-4f, 5u));
    auto hugeSpike = cleanSignal();
    spike (hugeSpike, core, 1, 100.0f);
    auto infiniteSample = cleanSignal();
    infiniteSample[(size_t) core] = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        const std::vector<float>& signal;
        float maxChangeDb;
        int repaired;
    };
    const Case cases[] = {
        { "energy up 60 dB, limit 24", toneThenQuiet, 24.0f, 0 },
        { "energy up 60 dB, limit 70", toneThenQuiet, 70.0f, 1 },
        { "energy up 60 dB, check off (0)", toneThenQuiet, 0.0f, 1 },
        { "energy up 60 dB, check off (-6)", toneThenQuiet, -6.0f, 1 },
        { "energy down 60 dB, limit 24", hugeSpike, 24.0f, 1 },
        { "not finite, limit 24", infiniteSample, 24.0f, 0 },
    };
    for (const auto& c : cases)
    {
        auto x = c.signal;
        ClickSettings settings;
        settings.maxEnergyChangeDb = c.maxChangeDb;
        EXPECT_EQ (repairClicks (x.data(), (int) x.size(), { coreAt (core, 1) }, fs, settings), c.repaired) << c.name;
        const bool untouched = std::memcmp (x.data(), c.signal.data(), x.size() * sizeof (float)) == 0;
        EXPECT_EQ (untouched, c.repaired == 0) << c.name;
        if (c.repaired == 1)
            expectUntouchedOutside (c.signal, x, core - 24, core + 25);
    }
}

TEST (RepairClicks, DegenerateInputLeavesTheSamplesAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        std::vector<ClickRecord> clicks;
        double rate;
    };
    auto silentWithSpike = std::vector<float> (4800, 0.0f);
    spike (silentWithSpike, 2400, 3, 0.5f);
    auto nanContext = cleanSignal (4800);
    nanContext[2000] = nan;
    auto shortSignal = cleanSignal (60);

    const Case cases[] = {
        { "no clicks", cleanSignal (4800), {}, fs },
        { "zero rate", cleanSignal (4800), { coreAt (2400, 3) }, 0.0 },
        { "NaN rate", cleanSignal (4800), { coreAt (2400, 3) }, std::numeric_limits<double>::quiet_NaN() },
        { "click in digital silence", silentWithSpike, { coreAt (2400, 3) }, fs },
        { "NaN in the context", nanContext, { coreAt (2400, 3) }, fs },
        { "context too short for the order", shortSignal, { coreAt (20, 3) }, fs },
        { "records outside the channel",
          cleanSignal (4800),
          { coreAt (10000, 3),
            coreAt (-500, 3),
            { INT32_MAX - 1, 5, 0, 0, 0, INT32_MAX - 1, 5 },
            { INT32_MIN + 1, 5, 0, 0, 0, INT32_MIN + 1, 5 } },
          fs },
    };
    for (const auto& c : cases)
    {
        auto x = c.signal;
        EXPECT_EQ (repairClicks (x.data(), (int) x.size(), c.clicks, c.rate, {}), 0) << c.name;
        EXPECT_EQ (std::memcmp (x.data(), c.signal.data(), x.size() * sizeof (float)), 0) << c.name;
    }

    auto x = cleanSignal (4800);
    const auto before = x;
    EXPECT_EQ (repairClicks (nullptr, 4800, { coreAt (2400, 3) }, fs, {}), 0);
    EXPECT_EQ (repairClicks (x.data(), 0, { coreAt (2400, 3) }, fs, {}), 0);
    EXPECT_FALSE (interpolateGap (x.data(), 4800, -1, 10, fs, {}));
    EXPECT_FALSE (interpolateGap (x.data(), 4800, 4790, 4801, fs, {}));
    EXPECT_FALSE (interpolateGap (x.data(), 4800, 100, 100, fs, {}));
    EXPECT_FALSE (interpolateGap (nullptr, 4800, 100, 110, fs, {}));
    EXPECT_EQ (x, before);
}

TEST (RepairClicks, AbsurdSettingsDoNotCrash)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float v : { nan, 1e30f, -1e30f, 0.0f })
    {
        auto x = cleanSignal (4800);
        spike (x, 2400, 3, 0.5f);
        const auto before = x;
        ClickSettings s;
        s.padMs = s.maxGapMs = s.maxEnergyChangeDb = s.contextMs = s.fadeMs = v;
        const int repaired = repairClicks (x.data(), (int) x.size(), { coreAt (2400, 3) }, fs, s);
        EXPECT_GE (repaired, 0);
        EXPECT_TRUE (repaired > 0 || x == before);
        for (const float sample : x)
            ASSERT_TRUE (std::isfinite (sample));
    }
}
