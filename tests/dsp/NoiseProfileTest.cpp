/*
 * Checks the three noise-profile estimators (over a given sample range, by a quantile of each
 * bin's frame powers, and by an energy gate over quiet frames) and the helpers they rest on: the
 * quantile choice, the quiet-frame selection and the average frame power. Fast-path spectra are
 * compared with a double-precision direct DFT of the padded frames. White noise of known variance
 * is checked against the expected bin power of 768 sigma squared. One shared list of all three
 * estimators runs the same checks for non-finite samples, silence and degenerate input.
 */
#include "dsp/NoiseProfile.h"
#include "dsp/AnalysisGrid.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>

using namespace qarn::offline;
namespace grid = qarn::offline::analysis;

namespace
{
// The power floor every estimator returns in bins with no measured power, and in every bin of a
// default profile.
constexpr float defaultPower = 1e-12f;

// Bin powers of one frame of a padded signal by a direct DFT in double: the
// reference the estimators' FFT path is checked against.
std::vector<double> directFramePowers (const std::vector<float>& window, const std::vector<float>& padded, int frame)
{
    // Built once on first call and shared by every later call; entry m is exp(-2 pi i m / 2048),
    // so (k * n) % 2048 picks the twiddle of bin k at sample n.
    static const auto twiddles = []
    {
        std::vector<std::complex<double>> t (2048);
        for (int m = 0; m < 2048; ++m)
            t[(size_t) m] = std::polar (1.0, -2.0 * std::numbers::pi * m / 2048.0);
        return t;
    }();

    // 1025 bins are the non-negative frequencies of a 2048-point real DFT: 0 through 1024.
    std::vector<double> powers (1025);
    // Frame f starts f * 384 samples into the padded signal and spans 1536 samples; the DFT
    // zero-pads it to 2048 by summing only over those 1536.
    const float* x = padded.data() + (size_t) frame * 384;
    for (int k = 0; k < 1025; ++k)
    {
        std::complex<double> sum;
        for (int n = 0; n < 1536; ++n)
            sum += (double) x[n] * window[(size_t) n] * twiddles[(size_t) ((k * n) % 2048)];
        // std::norm gives |X|^2, the bin power the estimators report.
        powers[(size_t) k] = std::norm (sum);
    }
    return powers;
}

void expectDefaultPowers (const NoiseProfile& p, const std::string& what)
{
    // ASSERT stops at the first failing bin, so a broken profile reports one line rather than
    // 1025.
    ASSERT_EQ (p.power.size(), 1025u) << what;
    for (float v : p.power)
        ASSERT_EQ (v, defaultPower) << what;
}

using Estimator = std::function<NoiseProfile (const std::vector<float>&, const float*, int)>;

struct NamedEstimator
{
    const char* name;
    Estimator estimate;
};

// Each lambda adapts one estimator to the shared signature (window, samples, length); the range
// estimator is given the whole signal, 0 to n.
std::vector<NamedEstimator> allEstimators()
{
    DenoiseSettings gate;
    // autoMethod is set to 1 for the energy-gate estimator in these shared tests and in the
    // EnergyGate tests.
    gate.autoMethod = 1;
    return {
        { "range", [] (const auto& w, const float* x, int n) { return estimateProfileFromRange (w, x, n, 0, n); } },
        { "quantile", [] (const auto& w, const float* x, int n) { return estimateProfileByQuantile (w, x, n, {}); } },
        { "energy gate",
          [gate] (const auto& w, const float* x, int n) { return estimateProfileByEnergyGate (w, x, n, gate); } },
    };
}

// Mean of each bin's power over bins 1 ... 1023 (DC and Nyquist are real-valued
// and follow another distribution), and the worst single bin, both relative to
// the expected 768 s^2.
struct Spread
{
    // worstRatio starts at 1, whose log is 0, so the first bin always replaces it.
    double meanRatio = 0.0, worstRatio = 1.0;
};

// For white noise of variance s^2, a bin's expected power is s^2 times the sum of the window's
// squares, which callers pass as 768 s^2.
Spread spreadAgainst (const std::vector<float>& power, double expected)
{
    Spread s;
    for (int k = 1; k < 1024; ++k)
    {
        const double r = power[(size_t) k] / expected;
        // Dividing each term by 1023 as it is added gives the mean over bins 1 to 1023.
        s.meanRatio += r / 1023.0;
        // Comparing |log r| ranks a bin at half the expected power as far off as one at twice it,
        // so worstRatio keeps the bin furthest from 1 in either direction.
        if (std::abs (std::log (r)) > std::abs (std::log (s.worstRatio)))
            s.worstRatio = r;
    }
    return s;
}
} // namespace

//==============================================================================
struct QuantileCase
{
    int n;
    float p;
    // For bin powers that are exponentially distributed, the p-quantile is -ln(1 - p) times the
    // mean, so the mean is the quantile times 1 / -ln(1 - p); for p = 0.1 this is 9.4912.
    double meanFactor;
    // Zero-based position, in the sorted list of analysed frame powers, of the value taken as the
    // quantile.
    int index;
};

// Shown by gtest in place of the raw struct bytes when a parameterised case fails.
void PrintTo (const QuantileCase& c, std::ostream* os) { *os << "n = " << c.n; }

class NoiseQuantileTable : public ::testing::TestWithParam<QuantileCase>
{
};

TEST_P (NoiseQuantileTable, QuantileFactorAndIndexForAnalysedFrames)
{
    const auto c = GetParam();
    // Every table row starts from the default 0.1.
    const auto q = chooseNoiseQuantile (c.n, 0.1f);
    EXPECT_NEAR (q.p, c.p, 2e-7f) << "n = " << c.n;
    EXPECT_NEAR (q.meanFactor, c.meanFactor, 1e-4) << "n = " << c.n;
    EXPECT_EQ (q.index, c.index) << "n = " << c.n;
}

// From 4 to 12 frames no candidate is accurate enough and the last float
// candidate, 0.49999982, has the smallest error; from 59 frames on 0.1 is.
INSTANTIATE_TEST_SUITE_P (
    StartingAtTenPercent, NoiseQuantileTable,
    ::testing::Values (QuantileCase { 4, 0.49999982f, 1.4427, 1 }, QuantileCase { 12, 0.49999982f, 1.4427, 5 },
                       QuantileCase { 13, 0.47f, 1.5751, 5 }, QuantileCase { 20, 0.30f, 2.8037, 5 },
                       QuantileCase { 30, 0.20f, 4.4814, 5 }, QuantileCase { 50, 0.12f, 7.8227, 5 },
                       QuantileCase { 58, 0.11f, 8.5812, 6 }, QuantileCase { 59, 0.10f, 9.4912, 5 },
                       QuantileCase { 2500, 0.10f, 9.4912, 249 }, QuantileCase { 4095, 0.10f, 9.4912, 409 }));

TEST (NoiseQuantile, StartingQuantileIsClampedAndNaNReadsAsTheDefault)
{
    // A starting quantile of 0 is raised to 0.01.
    EXPECT_NEAR (chooseNoiseQuantile (5000, 0.0f).p, 0.01f, 1e-7f);
    // NaN is read as the default start of 0.1.
    EXPECT_NEAR (chooseNoiseQuantile (5000, std::numeric_limits<float>::quiet_NaN()).p, 0.1f, 1e-7f);
    // Above 0.500001 no candidate runs: the clamped start is used as it is.
    const auto high = chooseNoiseQuantile (5000, 2.0f);
    EXPECT_NEAR (high.p, 0.9f, 1e-7f);
    // The mean factor follows the start: 1 / -ln(1 - 0.9), about 0.434.
    EXPECT_NEAR (high.meanFactor, 1.0 / -std::log1p (-0.9), 1e-5);
}

//==============================================================================
TEST (QuantileEstimate, ShortSignalTakesTheSecondSmallestOfFourPowersTimesTheMeanFactor)
{
    // 200 samples: F = n = 4, p = 0.49999982, idx = 1.
    const auto x = test::whiteNoise (200, 0.3f, 11);
    // Four frames of 200 samples are too few for a reliable quantile, so the test can rebuild
    // every bin's estimate by hand from the direct DFT.
    const auto window = analysisWindow();
    const auto profile = estimateProfileByQuantile (window, x.data(), 200, {});
    EXPECT_EQ (profile.noiseFrames, 4);
    EXPECT_FALSE (profile.fallback);

    const auto padded = padForAnalysis (x.data(), 200);
    std::vector<std::vector<double>> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back (directFramePowers (window, padded, i));

    for (int k = 0; k < 1025; ++k)
    {
        std::array<double, 4> powers {};
        for (size_t i = 0; i < powers.size(); ++i)
            powers[i] = frames[i][(size_t) k];
        // Sorted ascending, powers[1] is the second smallest, that is index 1 of the table row for
        // n = 4.
        std::sort (powers.begin(), powers.end());
        // The same floor as the estimator: a bin whose scaled quantile falls below 1e-12 is raised
        // to it.
        const double expected = std::max ((double) defaultPower, powers[1] / -std::log1p (-0.49999982));
        // A relative tolerance of 1e-4 covers the float FFT; the additive 1e-6 covers bins whose
        // power is near the floor.
        EXPECT_NEAR (profile.power[(size_t) k], expected, 1e-4 * expected + 1e-6) << "bin " << k;
    }
}

TEST (QuantileEstimate, LongWhiteNoiseIsDecimatedAndReadsNear768TimesTheVariance)
{
    // 10000 frames: step 4, n = 2500 analysed frames, p = 0.1.
    const int length = 10000 * 384 - 1535;
    ASSERT_EQ (grid::frameCount (length), 10000);
    const float sigma = 0.05f;
    const auto x = test::whiteNoise (length, sigma, 5);
    const auto profile = estimateProfileByQuantile (analysisWindow(), x.data(), length, {});
    EXPECT_EQ (profile.noiseFrames, 2500);

    // Each bin's estimate has a relative standard error of about 6 %.
    const auto spread = spreadAgainst (profile.power, 768.0 * sigma * sigma);
    EXPECT_NEAR (spread.meanRatio, 1.0, 0.02);
    // The worst of 1023 bins may stray several standard errors, so it gets a far wider bound than
    // the mean.
    EXPECT_NEAR (spread.worstRatio, 1.0, 0.3);
}

TEST (QuantileEstimate, ScaleMultipliesTheEstimate)
{
    const auto x = test::whiteNoise (48000, 0.1f, 2);
    const auto window = analysisWindow();
    DenoiseSettings doubled;
    // autoQuantileScale multiplies every bin's estimate; 2 must give exactly twice the unscaled
    // profile.
    doubled.autoQuantileScale = 2.0f;
    const auto plain = estimateProfileByQuantile (window, x.data(), 48000, {});
    const auto scaled = estimateProfileByQuantile (window, x.data(), 48000, doubled);
    for (size_t k = 0; k < plain.power.size(); ++k)
        EXPECT_FLOAT_EQ (scaled.power[k], 2.0f * plain.power[k]) << "bin " << k;
}

//==============================================================================
struct RangeCase
{
    const char* name;
    // Sample range [start, end); it is clipped to the signal before frames are counted.
    int length, start, end;
    // The cases show a frame counts only if its centre lies in [start, end) and the clipped range
    // is at least 1536 samples: 0 to 1536 holds four centres, while 100 to 1635 and the 1000
    // samples left of 47000 to 60000 hold none.
    int frames; // frames whose centre i * 384 - 384 lies in the clipped range
};

void PrintTo (const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeEstimate : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P (RangeEstimate, CountsTheFramesCentredInTheClippedRange)
{
    const auto c = GetParam();
    const auto x = test::whiteNoise (c.length, 0.1f, 3);
    const auto profile = estimateProfileFromRange (analysisWindow(), x.data(), c.length, c.start, c.end);
    EXPECT_EQ (profile.noiseFrames, c.frames) << c.name;
    EXPECT_FALSE (profile.fallback) << c.name;
    // A range holding no frame still reports no fallback and leaves every bin at the floor.
    if (c.frames == 0)
        expectDefaultPowers (profile, c.name);
}

INSTANTIATE_TEST_SUITE_P (
    Ranges, RangeEstimate,
    ::testing::Values (RangeCase { "whole 48000-sample file: centres 0 ... 47616", 48000, 0, 48000, 125 },
                       RangeCase { "clipped at both ends", 48000, -5000, 90000, 125 },
                       RangeCase { "one frame long: centres 0, 384, 768, 1152", 48000, 0, 1536, 4 },
                       RangeCase { "1535 samples", 48000, 100, 1635, 0 },
                       RangeCase { "short after clipping", 48000, 47000, 60000, 0 },
                       RangeCase { "entirely after the signal", 48000, 50000, 60000, 0 },
                       RangeCase { "entirely before the signal", 48000, -9000, -10, 0 },
                       RangeCase { "inverted", 48000, 9000, 1000, 0 },
                       RangeCase { "centres 768 ... 4992", 10000, 100, 5000, 13 }));

TEST (RangeEstimate, IsTheMeanPowerOfTheFramesCentredInTheRange)
{
    const auto x = test::whiteNoise (10000, 0.2f, 9);
    const auto window = analysisWindow();
    // Frames i = 2 to 14 have centres i * 384 - 384 from 384 to 4992, the 13 that lie in [100,
    // 5000).
    const auto profile = estimateProfileFromRange (window, x.data(), 10000, 100, 5000);
    ASSERT_EQ (profile.noiseFrames, 13);

    const auto padded = padForAnalysis (x.data(), 10000);
    std::vector<double> mean (1025, 0.0);
    for (int i = 2; i <= 14; ++i)
    {
        const auto p = directFramePowers (window, padded, i);
        for (size_t k = 0; k < mean.size(); ++k)
            mean[k] += p[k] / 13.0;
    }
    for (size_t k = 0; k < mean.size(); ++k)
        EXPECT_NEAR (profile.power[k], mean[k], 1e-4 * mean[k] + 1e-9) << "bin " << k;
}

TEST (RangeEstimate, NoiseFileReadsNear768TimesTheVariance)
{
    const float sigma = 0.02f;
    const auto x = test::whiteNoise (48000, sigma, 4);
    const auto profile = estimateProfileFromRange (analysisWindow(), x.data(), 48000, 0, 48000);
    // A mean of 125 frames: about 9 % standard error per bin.
    const auto spread = spreadAgainst (profile.power, 768.0 * sigma * sigma);
    EXPECT_NEAR (spread.meanRatio, 1.0, 0.02);
    // The worst of 1023 bins at 9 % standard error needs a wider bound than the quantile test's
    // 0.3.
    EXPECT_NEAR (spread.worstRatio, 1.0, 0.45);
}

//==============================================================================
struct QuietCase
{
    const char* name;
    // One level per frame; the test chooses the values directly instead of measuring a signal.
    std::vector<float> levels;
    // Minimum quiet run length in milliseconds, turned into frames by the selection; the cases
    // show 60 ms keeps a run of 8 frames and drops one of 5, and 20 ms needs 3 frames.
    float minRunMs;
    std::vector<int> frames; // as a set
    // Whether selectQuietFrames should report that it fell back to the quietest frames because too
    // few quiet runs qualified.
    bool fallback;
};

TEST (SelectQuietFrames, RunsThresholdsAndFallback)
{
    // Loud sits 30 dB above the quiet level of 0, far above the threshold of the lowest level plus
    // 6 dB.
    const float q = 0.0f, loud = 30.0f;
    const QuietCase cases[] = {
        { "no levels", {}, 60.0f, {}, false },
        { "all equal: one run", std::vector<float> (10, -40.0f), 60.0f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, false },
        { "a run of 9 kept, a run of 5 dropped",
          { q, q, q, q, q, q, q, q, q, loud, q, q, q, q, q },
          60.0f,
          { 0, 1, 2, 3, 4, 5, 6, 7, 8 },
          false },
        { "a run still open at the end",
          { loud, loud, loud, q, q, q, q, q, q, q, q },
          60.0f,
          { 3, 4, 5, 6, 7, 8, 9, 10 },
          false },
        { "level equal to the threshold is quiet (percentile 0 + 6 dB)",
          { 6.0f, 0.0f, 0.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.1f },
          60.0f,
          { 0, 1, 2, 3, 4, 5, 6, 7, 8 },
          false },
        { "20 ms rounds half up to 3 frames",
          { q, q, loud, q, q, q, loud, q, q, q, q, loud },
          20.0f,
          { 3, 4, 5, 7, 8, 9, 10 },
          false },
        { "runs of 4 only: the 8 quietest frames",
          { loud, loud, loud, loud, -1, -2, -3, -4, loud, loud, loud, loud, -5, -6, -7, -8, loud, -9 },
          60.0f,
          { 6, 7, 12, 13, 14, 15, 17, 5 },
          true },
        { "fallback over fewer than 8 frames takes them all", { 5, 1, 4, 2, 3 }, 60.0f, { 0, 1, 2, 3, 4 }, true },
        { "fewer than 3 collected", { q, q, 10, 20, 30, 40 }, 1.0f, { 0, 1, 2 }, true },
    };

    for (const auto& c : cases)
    {
        DenoiseSettings s;
        s.gateMinRunMs = c.minRunMs;
        // Starting with the opposite of the expected value shows that the call writes the flag in
        // every case instead of leaving it as it was.
        bool fallback = ! c.fallback;
        auto frames = selectQuietFrames (c.levels, s, fallback);
        // The frames are compared as sets, so the order in which they are returned does not
        // matter.
        std::sort (frames.begin(), frames.end());
        auto expected = c.frames;
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (frames, expected) << c.name;
        EXPECT_EQ (fallback, c.fallback) << c.name;
    }
}

TEST (SelectQuietFrames, AbsurdSettingsAndNaNLevelsGiveDistinctFramesOfTheSignal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> levels { nan, -10, -11, nan, -12, -13, nan, -14, -15, -16 };
    // Each absurd value is put into both the percentile and the minimum run, so the selection must
    // cope with both at once.
    for (float value : { nan, -1e30f, 1e30f })
    {
        DenoiseSettings s;
        s.gatePercentile = value;
        s.gateMinRunMs = value;
        bool fallback = false;
        auto frames = selectQuietFrames (levels, s, fallback);
        // Whatever the settings, at least three distinct frames of the signal come back.
        EXPECT_GE (frames.size(), 3u) << "setting " << value;
        std::sort (frames.begin(), frames.end());
        EXPECT_EQ (std::adjacent_find (frames.begin(), frames.end()), frames.end()) << "setting " << value;
        for (int f : frames)
            EXPECT_TRUE (f >= 0 && f < (int) levels.size()) << "setting " << value;
        // Only frames taken by the run rule must exclude NaN levels; a fallback may take any
        // frames.
        if (! fallback)
        {
            for (int f : frames)
                EXPECT_FALSE (std::isnan (levels[(size_t) f])) << "a NaN level is never quiet, setting " << value;
        }
    }
}

//==============================================================================
TEST (EnergyGate, SteadyNoiseIsOneRunOverEveryFrame)
{
    const float sigma = 0.05f;
    const auto x = test::whiteNoise (96000, sigma, 6);
    DenoiseSettings s;
    s.autoMethod = 1;
    const auto profile = estimateProfileByEnergyGate (analysisWindow(), x.data(), 96000, s);
    // Steady noise has no loud frame, so every frame on the grid belongs to the single quiet run.
    EXPECT_EQ (profile.noiseFrames, grid::frameCount (96000));
    EXPECT_FALSE (profile.fallback);
}

TEST (EnergyGate, QuietRunsTooShortFallBackToTheEightQuietestFrames)
{
    // Loud bursts one hop long every 8 hops: every frame that touches a burst is
    // loud, so the quiet runs are 4 frames long.
    const int hops = 8 * 20 + 1;
    const float quietSigma = 0.001f;
    auto x = test::whiteNoise (hops * 384, quietSigma, 8);
    const auto burst = test::whiteNoise (384, 0.5f, 9);
    for (int h = 0; h < hops; h += 8)
        for (int n = 0; n < 384; ++n)
            x[(size_t) (h * 384 + n)] += burst[(size_t) n];

    DenoiseSettings s;
    s.autoMethod = 1;
    const auto profile = estimateProfileByEnergyGate (analysisWindow(), x.data(), (int) x.size(), s);
    EXPECT_TRUE (profile.fallback);
    // The fallback reports exactly eight frames here, the eight quietest.
    EXPECT_EQ (profile.noiseFrames, 8);
    // The quietest frames hold only the quiet noise (partly zeros at the ends):
    // far below the bursts, at most the quiet noise's level.
    const auto spread = spreadAgainst (profile.power, 768.0 * quietSigma * quietSigma);
    // The bounds only show that the selected frames hold the quiet noise, not a burst: bursts of
    // sigma 0.5 would put the ratio near 250000.
    EXPECT_LT (spread.meanRatio, 1.2);
    EXPECT_GT (spread.meanRatio, 0.05);
}

//==============================================================================
TEST (NoiseEstimators, NonFiniteSamplesAreReadAsZero)
{
    const auto window = analysisWindow();
    const auto clean = test::whiteNoise (30000, 0.05f, 12);
    for (const auto& e : allEstimators())
    {
        auto zeroed = clean;
        // The reference run uses the same signal with a 0 where the others hold a non-finite
        // value, and must match them exactly.
        zeroed[15000] = 0.0f;
        const auto expected = e.estimate (window, zeroed.data(), (int) zeroed.size());
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() })
        {
            auto damaged = clean;
            damaged[15000] = bad;
            const auto profile = e.estimate (window, damaged.data(), (int) damaged.size());
            // Exact equality: a non-finite sample must act exactly as a zero, not merely come out
            // close to one.
            EXPECT_EQ (profile.power, expected.power) << e.name << " with " << bad;
            EXPECT_EQ (profile.noiseFrames, expected.noiseFrames) << e.name << " with " << bad;
        }
    }
}

TEST (NoiseEstimators, SilenceGivesTheFloorInEveryBin)
{
    const std::vector<float> silence (20000, 0.0f);
    for (const auto& e : allEstimators())
    {
        const auto profile = e.estimate (analysisWindow(), silence.data(), (int) silence.size());
        // Silence still counts frames; only the powers sit at the floor.
        EXPECT_GT (profile.noiseFrames, 0) << e.name;
        expectDefaultPowers (profile, e.name);
    }
}

TEST (NoiseEstimators, DegenerateInputGivesTheDefaultProfile)
{
    const auto x = test::whiteNoise (5000, 0.1f, 1);
    // 1024 entries instead of the 1536 the analysis window has.
    const std::vector<float> wrongWindow (1024, 1.0f);
    for (const auto& e : allEstimators())
    {
        for (const auto& [what, profile] :
             { std::pair { "no samples", e.estimate (analysisWindow(), nullptr, 5000) },
               std::pair { "length 0", e.estimate (analysisWindow(), x.data(), 0) },
               std::pair { "negative length", e.estimate (analysisWindow(), x.data(), -3) },
               std::pair { "wrong window", e.estimate (wrongWindow, x.data(), 5000) } })
        {
            // Each case must give no frames, no fallback and floor powers, not an error.
            EXPECT_EQ (profile.noiseFrames, 0) << e.name << ": " << what;
            EXPECT_FALSE (profile.fallback) << e.name << ": " << what;
            expectDefaultPowers (profile, std::string (e.name) + ": " + what);
        }
    }
}

TEST (AverageFramePower, EmptyListGivesTheFloorAndFramesOutsideThePaddingAreIgnored)
{
    const auto window = analysisWindow();
    const auto x = test::whiteNoise (3000, 0.1f, 2);
    EXPECT_EQ (averageFramePower (window, x.data(), 3000, {}), std::vector<float> (1025, defaultPower));
    // For 3000 samples, -1 and 1000 are not frames of the padded signal, so only frame 2 is
    // averaged.
    EXPECT_EQ (averageFramePower (window, x.data(), 3000, { 2, -1, 1000 }),
               averageFramePower (window, x.data(), 3000, { 2 }));
}
