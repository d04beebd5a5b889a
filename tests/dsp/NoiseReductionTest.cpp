/*
 * Tests the noise reducer: the exponential integral and the log-spectral amplitude gain it
 * computes per bin, the gain limit, and the whole reduceNoise path against a plain
 * double-precision version with direct DFTs. ReferenceReducer can first run a backward pass that
 * records the a-priori SNR of the first frames. A forward decision-directed pass then blends that
 * SNR into its own and overlap-adds the windowed inverse spectra. Further tests cover clamped
 * settings, degenerate and damaged input, progress reports, exceptions thrown from the progress
 * callback, and in-place reduction matching the copying one bit for bit.
 */
#include "dsp/NoiseReduction.h"
#include "dsp/AnalysisGrid.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/SpeechLike.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

using namespace qarn::offline;
namespace grid = qarn::offline::analysis;

namespace
{
// E1 to double precision: the power series up to 1, the continued fraction
// (evaluated by the modified Lentz method) above.
double exactE1 (double v)
{
    // E1(v) = -gamma - ln v - sum over k >= 1 of (-v)^k / (k * k!); near v = 1, 59 terms leave an
    // error far below double precision.
    if (v <= 1.0)
    {
        double sum = 0.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            // term holds (-v)^k / k!, built up from the previous term; dividing by k once more
            // gives the series term.
            term *= -v / k;
            sum += term / k;
        }
        // The constant is the Euler-Mascheroni constant gamma.
        return -0.57721566490153286 - std::log (v) - sum;
    }
    // Lentz's method evaluates E1(v) e^v as a continued fraction; c starts huge in place of an
    // infinite first value, and h collects the product of the per-step ratios.
    double b = v + 1.0, c = 1e300, d = 1.0 / b, h = d;
    for (int i = 1; i < 1000; ++i)
    {
        const double an = -(double) i * i;
        b += 2.0;
        d = 1.0 / (an * d + b);
        c = b + an / c;
        const double delta = c * d;
        h *= delta;
        // The loop stops once one more step changes h by less than 1e-16 relative, or after 1000
        // steps.
        if (std::abs (delta - 1.0) < 1e-16)
            break;
    }
    return h * std::exp (-v);
}

double maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    // Only the common prefix of a and b is compared, so callers assert equal sizes first where
    // they matter.
    for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
        worst = std::max (worst, (double) std::abs (a[n] - b[n]));
    return worst;
}

NoiseProfile flatProfile (float power)
{
    NoiseProfile p;
    // The profile's power vector keeps its default size and only its values change; noiseFrames of
    // 1 marks it as a measured profile.
    std::fill (p.power.begin(), p.power.end(), power);
    p.noiseFrames = 1;
    return p;
}

// Signal length that gives `frames` frames on the analysis grid.
int lengthForFrames (int frames) { return frames * grid::hopSize - (grid::frameLength - 1); }

std::vector<float> reduce (const std::vector<float>& x, const NoiseProfile& profile, const DenoiseSettings& s,
                           const ProgressCallback& progress = {})
{
    // Runs on the standard analysis window, so the tests only vary signal, profile, settings and
    // progress.
    return reduceNoise (analysisWindow(), x.data(), (int) x.size(), profile, s, progress);
}

//------------------------------------------------------------------------------
// The noise reducer written out plainly, in double precision, with direct DFTs
// and the exact E1: what the fast float implementation must agree with.
struct ReferenceReducer
{
    ReferenceReducer (const std::vector<float>& x, const NoiseProfile& profile, const DenoiseSettings& s)
        : length (x.size()),
          window (analysisWindow()),
          padded (padForAnalysis (x.data(), (int) x.size())),
          frames (grid::frameCount ((int) x.size())),
          alpha (std::clamp ((double) s.smoothing, 0.0, 0.999999)),
          floor (std::pow (10.0, s.floorDb / 20.0)),
          blended (s.backwardInit ? std::min (frames, s.backwardInitFrames) : 0)
    {
        for (int m = 0; m < 2048; ++m)
            twiddle.push_back (std::polar (1.0, -2.0 * std::numbers::pi * m / 2048.0));
        for (float p : profile.power)
            noise.push_back (std::max (1e-12, (double) p));
        for (int j = 0; j < frames; ++j)
            spectra.push_back (spectrum (j));
    }

    std::vector<std::complex<double>> spectrum (int frame) const
    {
        std::vector<std::complex<double>> X (1025);
        for (int k = 0; k < 1025; ++k)
            for (int n = 0; n < 1536; ++n)
                X[(size_t) k] += (double) padded[(size_t) (frame * 384 + n)] * window[(size_t) n]
                                 * twiddle[(size_t) ((k * n) % 2048)];
        return X;
    }

    // One bin's gain; updates its clean-power history and reports xi.
    double gain (std::complex<double> X, int k, bool first, double& clean, double* xiOut, const double* xiBack,
                 double forwardWeight) const
    {
        const double lambda = noise[(size_t) k];
        const double P = std::norm (X);
        // The clamp to [1e-6, 1e6] keeps the SNR finite for near-silent bins and for bins far
        // above the noise.
        const double gamma = std::clamp (P / lambda, 1e-6, 1e6);
        const double ml = std::max (gamma - 1.0, 0.0);
        // Decision-directed estimate: the first frame of a pass uses only max(gamma - 1, 0); later
        // frames weight the previous frame's clean power over noise by alpha and that term by 1 -
        // alpha.
        double xi = std::max (first ? ml : alpha * clean / lambda + (1.0 - alpha) * ml, 1e-6);
        if (xiOut != nullptr)
            *xiOut = xi;
        if (xiBack != nullptr)
            xi = std::max (1e-6, (1.0 - forwardWeight) * *xiBack + forwardWeight * xi);
        const double nu = xi / (1.0 + xi);
        const double v = std::max (1e-6, nu * gamma);
        // Log-spectral amplitude gain: nu * exp(E1(nu * gamma) / 2), with v held at 1e-6 or more
        // so E1 stays finite.
        const double raw = nu * std::exp (exactE1 (v) / 2.0);
        // Gains above 1 become 1, others are raised to the floor: the same rule limitGain is
        // tested for.
        const double g = raw > 1.0 ? 1.0 : std::max (floor, raw);
        // The clean-power estimate the next frame's decision-directed step reads.
        clean = g * g * P;
        return g;
    }

    std::vector<float> run() const
    {
        std::vector<double> xiBack ((size_t) blended * 1025), clean (1025, 0.0);
        // Backward pass from the last frame down; it only fills xiBack for frames below blended,
        // and its output is discarded.
        for (int j = frames - 1; j >= 0 && blended > 0; --j)
            for (int k = 0; k < 1025; ++k)
                gain (spectra[(size_t) j][(size_t) k], k, j == frames - 1, clean[(size_t) k],
                      j < blended ? &xiBack[(size_t) (j * 1025 + k)] : nullptr, nullptr, 0.0);

        // The forward pass starts its own history; the backward pass's clean powers must not leak
        // into frame 0.
        std::fill (clean.begin(), clean.end(), 0.0);
        std::vector<double> out (padded.size(), 0.0), weight (padded.size(), 0.0);
        for (int j = 0; j < frames; ++j)
        {
            auto X = spectra[(size_t) j];
            for (int k = 0; k < 1025; ++k)
                X[(size_t) k] *= gain (X[(size_t) k], k, j == 0, clean[(size_t) k], nullptr,
                                       j < blended ? &xiBack[(size_t) (j * 1025 + k)] : nullptr,
                                       blended > 0 ? (double) j / blended : 1.0);
            for (int n = 0; n < 1536; ++n)
            {
                // Real inverse DFT of the 1025 bins (DC and Nyquist once, the rest twice).
                double y = X[0].real() + X[1024].real() * ((n % 2) ? -1.0 : 1.0);
                for (int k = 1; k < 1024; ++k)
                    y += 2.0 * (X[(size_t) k] * std::conj (twiddle[(size_t) ((k * n) % 2048)])).real();
                // The 2048 divides out the forward DFT's scale, and the window is applied a second
                // time for synthesis.
                out[(size_t) (j * 384 + n)] += y / 2048.0 * window[(size_t) n];
                // Summing the squared windows lets the division below undo the analysis and
                // synthesis windows wherever frames overlap.
                weight[(size_t) (j * 384 + n)] += (double) window[(size_t) n] * window[(size_t) n];
            }
        }

        std::vector<float> result (length);
        for (size_t n = 0; n < result.size(); ++n)
            result[n] = (float) (out[1152 + n] / weight[1152 + n]);
        return result;
    }

    size_t length;
    std::vector<float> window, padded;
    int frames;
    double alpha, floor;
    int blended;
    std::vector<std::complex<double>> twiddle;
    std::vector<double> noise;
    std::vector<std::vector<std::complex<double>>> spectra;
};
} // namespace

//==============================================================================
TEST (ExponentialIntegral, ApproximationsStayWithinTheirErrorBounds)
{
    // Steps of 7 % cover 1e-6 to 60, crossing v = 1, where the approximation changes method.
    for (double v = 1e-6; v < 60.0; v *= 1.07)
    {
        // 2e-7 absolute up to 1; above, 5e-5 relative on v e^v E1(v).
        const double bound = v <= 1.0 ? 2.5e-7 : 5e-5 * std::exp (-v) / v;
        EXPECT_NEAR (exponentialIntegral (v), exactE1 (v), bound) << "v = " << v;
    }
}

struct GainCase
{
    float xi, gamma;
    // v = nu * gamma with nu = xi / (1 + xi): xi 1 and gamma 2 give nu 0.5, v 1.
    double v, e1;
    // The third row's raw gain of 0.10570 is below the floor 0.12589 and is raised to it; for xi
    // 10 the E1 term is tiny, so the gain is nearly nu, 0.90909.
    float gain, applied;
};

void PrintTo (const GainCase& c, std::ostream* os) { *os << "xi " << c.xi << ", gamma " << c.gamma; }

class LogSpectralAmplitudeGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (LogSpectralAmplitudeGain, GainOfOneBinWithAFloorOfMinus18Db)
{
    const auto c = GetParam();
    const float floor = std::pow (10.0f, -18.0f / 20.0f);
    EXPECT_NEAR (floor, 0.12589f, 1e-5f);
    EXPECT_NEAR (exponentialIntegral (c.v), c.e1, 1e-5) << "xi " << c.xi << ", gamma " << c.gamma;
    const float gain = logSpectralAmplitudeGain (c.xi, c.gamma);
    EXPECT_NEAR (gain, c.gain, 1e-5f) << "xi " << c.xi << ", gamma " << c.gamma;
    EXPECT_NEAR (limitGain (gain, floor), c.applied, 1e-5f) << "xi " << c.xi << ", gamma " << c.gamma;
}

INSTANTIATE_TEST_SUITE_P (FloorMinus18, LogSpectralAmplitudeGain,
                          ::testing::Values (GainCase { 1.0f, 2.0f, 1.0, 0.21938, 0.55797f, 0.55797f },
                                             GainCase { 0.1f, 1.0f, 0.090909, 1.90956, 0.23619f, 0.23619f },
                                             GainCase { 0.01f, 0.5f, 0.0049505, 4.73600, 0.10570f, 0.12589f },
                                             GainCase { 10.0f, 11.0f, 10.0, 0.0000042, 0.90909f, 0.90909f }));

TEST (LogSpectralAmplitudeGain, AgreesWithTheRuleInDoublePrecisionOverEveryRange)
{
    // The gain is computed in single precision with its own exponentials;
    // against nu * exp (E1 (v) / 2) in double, on both sides of v = 1 where
    // the approximation changes, and far into both ends.
    for (float xi = 1e-6f; xi < 1e6f; xi *= 1.37f)
        for (float gamma = 1e-6f; gamma < 1e6f; gamma *= 1.29f)
        {
            const float nu = xi / (1.0f + xi);
            const float v = std::max (1e-6f, nu * gamma);
            // The reference is exponentialIntegral itself, not exactE1, so this checks only the
            // gain's own single-precision arithmetic.
            const double expected = nu * std::exp (0.5 * exponentialIntegral (v));
            const double relative = std::abs (logSpectralAmplitudeGain (xi, gamma) / expected - 1.0);
            ASSERT_LT (relative, 1e-6) << "xi " << xi << ", gamma " << gamma;
        }
}

TEST (LimitGain, NeverAmplifiesAndNeverGoesBelowTheFloor)
{
    EXPECT_EQ (limitGain (1.7f, 0.1f), 1.0f);
    // A gain of exactly 1 passes unchanged.
    EXPECT_EQ (limitGain (1.0f, 0.1f), 1.0f);
    EXPECT_EQ (limitGain (0.05f, 0.1f), 0.1f);
    EXPECT_EQ (limitGain (0.4f, 0.1f), 0.4f);
}

//==============================================================================
struct ReferenceCase
{
    const char* name;
    int frames;
    bool backwardInit;
    int backwardFrames;
    float smoothing, floorDb;
};

void PrintTo (const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class NoiseReducerAgainstReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (NoiseReducerAgainstReference, MatchesThePlainDoublePrecisionReducer)
{
    const auto c = GetParam();
    // lengthForFrames(F) = F * 384 - 1535 samples give exactly F frames.
    const int length = lengthForFrames (c.frames);
    const float sigma = 0.05f;
    auto x = test::whiteNoise (length, sigma, 21);
    test::addInto (x, test::sine (length, 1000.0, 48000.0, 0.2f));

    DenoiseSettings s;
    s.backwardInit = c.backwardInit;
    s.backwardInitFrames = c.backwardFrames;
    s.smoothing = c.smoothing;
    s.floorDb = c.floorDb;
    // The flat profile equals the expected bin power of the added white noise, 768 * 0.0025.
    const auto profile = flatProfile (768.0f * sigma * sigma);

    const auto y = reduce (x, profile, s);
    const auto expected = ReferenceReducer (x, profile, s).run();
    ASSERT_EQ (y.size(), x.size());
    ASSERT_EQ (expected.size(), x.size());
    // Float FFTs and the approximate E1 must land within 2e-5 of the double-precision result on
    // every sample.
    const double tolerance = 2e-5;
    EXPECT_LT (maxAbsDifference (y, expected), tolerance) << c.name;

    // The pre-pass must visibly change the first frames, or agreeing with the
    // reference would prove nothing about how it is blended in.
    if (c.backwardInit)
    {
        auto plain = s;
        plain.backwardInit = false;
        // Turning the pre-pass off must move some sample by more than 2e-3.
        EXPECT_GT (maxAbsDifference (y, reduce (x, profile, plain)), 100.0 * tolerance) << c.name;
    }
    test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y }, { "reference", &expected } }, 48000.0);
}

// With 32 pre-pass frames on 10 frames, H = 10: frames 0 ... 9 take the forward
// estimate with weights 0, 0.1, ..., 0.9.
INSTANTIATE_TEST_SUITE_P (
    Settings, NoiseReducerAgainstReference,
    ::testing::Values (ReferenceCase { "forward only", 10, false, 32, 0.94f, -18.0f },
                       ReferenceCase { "pre-pass over all 10 frames", 10, true, 32, 0.94f, -18.0f },
                       ReferenceCase { "pre-pass over 4 of 12 frames", 12, true, 4, 0.94f, -18.0f },
                       ReferenceCase { "pre-pass over 1 frame", 8, true, 1, 0.9f, -24.0f },
                       ReferenceCase { "light smoothing, deep floor", 9, false, 32, 0.8f, -30.0f }));

//==============================================================================
TEST (ReduceNoise, FloorOfZeroDbReproducesTheInput)
{
    test::SpeechLikeOptions o;
    o.seconds = 2.0;
    const auto x = test::speechLike (o);
    DenoiseSettings s;
    s.floorDb = 0.0f;
    // With a 0 dB floor every gain is limited to exactly 1, whatever the noise profile.
    for (const auto& profile : { flatProfile (1.0f), NoiseProfile {} })
    {
        const auto y = reduce (x, profile, s);
        ASSERT_EQ (y.size(), x.size());
        EXPECT_LT (maxAbsDifference (x, y), 1e-6);
        test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, 48000.0);
    }
}

TEST (ReduceNoise, DefaultProfileLeavesTheSignalAlmostUntouched)
{
    test::SpeechLikeOptions o;
    o.seconds = 2.0;
    const auto x = test::speechLike (o);
    // A default profile's powers of 1e-12 push gamma to its 1e6 clamp, so gains stay close to 1
    // and the residual must be at least 60 dB below the signal.
    const auto y = reduce (x, NoiseProfile {}, {});
    std::vector<float> difference (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        difference[n] = y[n] - x[n];
    EXPECT_LT (test::toDb (test::rms (difference) / test::rms (x)), -60.0);
    test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, 48000.0);
}

TEST (ReduceNoise, SilenceEmptyAndDegenerateInput)
{
    int calls = 0;
    const ProgressCallback count = [&] (float) { ++calls; };

    const std::vector<float> silence (10000, 0.0f);
    // Silence passes through as exact zeros, and progress is still reported.
    EXPECT_EQ (reduce (silence, flatProfile (1e-4f), {}, count), silence);
    EXPECT_GT (calls, 0);

    calls = 0;
    // Zero length, and negative length with no samples, return an empty vector.
    EXPECT_TRUE (reduceNoise (analysisWindow(), silence.data(), 0, flatProfile (1.0f), {}, count).empty());
    EXPECT_TRUE (reduceNoise (analysisWindow(), nullptr, -4, flatProfile (1.0f), {}, count).empty());

    const auto x = test::whiteNoise (5000, 0.1f, 3);
    NoiseProfile shortProfile;
    shortProfile.power.resize (1024);
    // A profile without 1025 bins, or a window without 1536 samples, gives silence of the input
    // length rather than an error.
    EXPECT_EQ (reduce (x, shortProfile, {}, count), std::vector<float> (5000, 0.0f)) << "wrong profile size";
    EXPECT_EQ (reduceNoise (std::vector<float> (1024, 1.0f), x.data(), 5000, flatProfile (1.0f), {}, count),
               std::vector<float> (5000, 0.0f))
        << "wrong window";
    // None of the four calls since calls was reset reaches the progress callback.
    EXPECT_EQ (calls, 0) << "no progress for input that is not processed";
}

TEST (ReduceNoise, OneSampleGivesOneSample)
{
    const std::vector<float> x { 0.25f };
    DenoiseSettings unity;
    unity.floorDb = 0.0f;
    // A single sample still goes through padding and the frame grid; with a 0 dB floor the gain is
    // exactly 1.
    const auto y = reduce (x, flatProfile (1e-3f), unity);
    ASSERT_EQ (y.size(), 1u);
    EXPECT_NEAR (y[0], 0.25f, 1e-6f);
    ASSERT_EQ (reduce (x, flatProfile (1e-3f), {}).size(), 1u);
}

namespace
{
// Three seconds of speech-like audio with a 0 at one sample, and its reduction:
// the reference for the same input with that sample damaged.
struct DamageFixture
{
    DamageFixture()
    {
        options.seconds = 3.0;
        zeroed = test::speechLike (options);
        // Sample 40000, just over 0.8 s in at 48 kHz, is the one damagedWith later replaces.
        zeroed[at] = 0.0f;
        // The flat profile is the expected bin power of the speech-like signal's noise: 768 times
        // its rms squared.
        profile = flatProfile (768.0f * options.noiseRms * options.noiseRms);
        expected = reduce (zeroed, profile, {});
    }

    std::vector<float> damagedWith (float value) const
    {
        auto damaged = zeroed;
        damaged[at] = value;
        return damaged;
    }

    static constexpr size_t at = 40000;
    test::SpeechLikeOptions options;
    std::vector<float> zeroed;
    NoiseProfile profile;
    std::vector<float> expected;
};
} // namespace

TEST (ReduceNoise, NonFiniteSampleIsReadAsZeroAndDoesNotSpread)
{
    const DamageFixture f;

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        const auto y = reduce (f.damagedWith (bad), f.profile, {});
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); })) << bad;
        // Bit-exact match with the run where the sample is 0.
        EXPECT_EQ (y, f.expected) << bad;
    }
}

TEST (ReduceNoise, ASampleFarBeyondFullScaleDamagesOnlyTheFramesThatHoldIt)
{
    // A corrupt file can hold finite samples so large that a bin's power
    // overflows. The frames holding such a sample are lost, but the
    // decision-directed recursion must not carry the overflow on.
    const DamageFixture f;

    for (float huge : { 1e30f, -3e38f })
    {
        const auto y = reduce (f.damagedWith (huge), f.profile, {});
        ASSERT_EQ (y.size(), f.expected.size());
        const int at = (int) DamageFixture::at;
        // Every frame holding sample at spans 1536 samples, so no affected output lies further
        // than frameLength from it.
        const int reach = grid::frameLength; // every frame holding the sample lies within this
        for (int n = 0; n < (int) y.size(); ++n)
        {
            if (std::abs (n - at) > reach)
            {
                ASSERT_TRUE (std::isfinite (y[(size_t) n])) << huge << " at sample " << n;
            }
        }

        // Half a second on, the output is that of the clean input again.
        const int settled = at + 24000;
        const std::vector<float> tail (y.begin() + settled, y.end());
        const std::vector<float> expectedTail (f.expected.begin() + settled, f.expected.end());
        EXPECT_LT (maxAbsDifference (tail, expectedTail), 1e-6) << huge;
    }
}

TEST (ReduceNoise, RemovesLearntNoiseToNearTheFloorAndPassesAToneAboveIt)
{
    const int rate = 48000;
    const float sigma = 0.01f;
    // A 1 kHz tone 26 dB above the noise from 1 s on; the first second is noise only.
    auto x = test::whiteNoise (4 * rate, sigma, 31);
    const auto tone = test::sine (3 * rate, 1000.0, rate, 0.3f);
    // The tone starts at sample 48000, so its phase is zero at n = rate.
    for (int n = rate; n < 4 * rate; ++n)
        x[(size_t) n] += tone[(size_t) (n - rate)];

    const auto window = analysisWindow();
    const auto profile = estimateProfileFromRange (window, x.data(), 4 * rate, 0, rate);
    // The first second, samples 0 to 48000, holds 125 frame centres, as in the range tests.
    ASSERT_EQ (profile.noiseFrames, 125);

    // Strong smoothing keeps the a-priori SNR of noise-only bins low, so nearly
    // every bin sits at the floor (with the default 0.94 random peaks of the
    // noise let about 4 dB more through).
    DenoiseSettings s;
    s.smoothing = 0.98f;
    s.floorDb = -18.0f;
    const auto y = reduceNoise (window, x.data(), (int) x.size(), profile, s, {});

    // Noise alone, away from the ends of the noise-only second.
    const int from = 6000, to = rate - 6000;
    const double noiseChangeDb =
        test::toDb (test::rms (y.data() + from, to - from) / test::rms (x.data() + from, to - from));
    // Noise-only output should fall by about the floor, -18 dB.
    EXPECT_NEAR (noiseChangeDb, -18.0, 1.5);

    // The tone's amplitude, by projection on the 1 kHz sinusoid over whole periods.
    const auto toneAmplitude = [&] (const std::vector<float>& v)
    {
        std::complex<double> sum;
        const int start = 2 * rate, count = rate; // 1000 whole periods
        for (int n = start; n < start + count; ++n)
            sum += (double) v[(size_t) n] * std::polar (1.0, -2.0 * std::numbers::pi * 1000.0 * (n - rate) / rate);
        // Twice |sum| over count turns the projection into the sinusoid's amplitude.
        return 2.0 * std::abs (sum) / count;
    };
    // The tone, 26 dB above the noise, must pass within 0.1 dB.
    EXPECT_NEAR (test::toDb (toneAmplitude (y) / toneAmplitude (x)), 0.0, 0.1);
    test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, rate);
}

TEST (ReduceNoise, SmoothingAndFloorOutsideTheirRangesActAsTheirLimits)
{
    const auto x = test::whiteNoise (30000, 0.05f, 17);
    const auto profile = flatProfile (768.0f * 0.05f * 0.05f);
    const auto with = [&] (float smoothing, float floorDb)
    {
        DenoiseSettings s;
        s.smoothing = smoothing;
        s.floorDb = floorDb;
        return reduce (x, profile, s);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Smoothing at or above 1 acts as 0.999999, and below 0 or NaN as 0; results must match bit
    // for bit.
    EXPECT_EQ (with (1.0f, -18.0f), with (0.999999f, -18.0f)) << "smoothing 1 is used as 0.99999899";
    EXPECT_EQ (with (-0.5f, -18.0f), with (0.0f, -18.0f)) << "negative smoothing is 0";
    EXPECT_EQ (with (nan, -18.0f), with (0.0f, -18.0f)) << "NaN smoothing is 0";
    // A floor above 0 dB, or NaN, must act as 0 dB, so every gain is 1.
    EXPECT_EQ (with (0.94f, 12.0f), with (0.94f, 0.0f)) << "a floor above 0 dB never amplifies";
    EXPECT_EQ (with (0.94f, nan), with (0.94f, 0.0f)) << "NaN floor reduces nothing";
    EXPECT_NE (with (0.94f, -18.0f), with (0.94f, 0.0f)) << "the comparisons above must be able to fail";
}

//==============================================================================
TEST (ReduceNoise, ProgressAfterEvery64thFrameThenOne)
{
    const int length = lengthForFrames (1000);
    ASSERT_EQ (grid::frameCount (length), 1000);
    const auto x = test::whiteNoise (length, 0.01f, 2);
    std::vector<float> reported;
    reduce (x, flatProfile (0.1f), {}, [&] (float p) { reported.push_back (p); });

    // 0.001, 0.065, 0.129, ..., 0.961, then 1.0.
    std::vector<float> expected;
    for (int j = 0; j < 1000; j += 64)
        expected.push_back ((float) (j + 1) / 1000.0f);
    expected.push_back (1.0f);
    ASSERT_EQ (reported.size(), expected.size());
    EXPECT_FLOAT_EQ (reported.front(), 0.001f);
    EXPECT_FLOAT_EQ (reported[1], 0.065f);
    EXPECT_FLOAT_EQ (reported[reported.size() - 2], 0.961f);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (reported[i], expected[i]) << "call " << i;
}

TEST (ReduceNoise, ExceptionFromProgressPassesThrough)
{
    struct Stop : std::runtime_error
    {
        Stop()
            : std::runtime_error ("stop")
        {
        }
    };
    const auto x = test::whiteNoise (lengthForFrames (300), 0.01f, 2);
    for (bool backward : { false, true })
    {
        DenoiseSettings s;
        s.backwardInit = backward;
        int calls = 0;
        EXPECT_THROW (reduce (x, flatProfile (0.1f), s,
                              [&] (float)
                              {
                                  // The third report throws; reduceNoise must neither catch it nor
                                  // report again, with or without the backward pass.
                                  if (++calls == 3)
                                      throw Stop();
                              }),
                      Stop);
        EXPECT_EQ (calls, 3) << "nothing runs after the exception";
    }
}

// Written over its own input, the reduction must equal the one into a new
// signal bit for bit: with and without the backward pre-pass, for lengths
// around the frame and hop sizes, with a damaged sample, and with a profile
// of the wrong size (zeros).
TEST (ReduceNoiseInPlace, EqualsTheReductionIntoANewSignal)
{
    const auto window = analysisWindow();
    NoiseProfile profile;
    profile.power.assign (1025, 1e-4f);
    for (const bool backward : { false, true })
    {
        for (const int length : { 1, 384, 1536, 5000, 48000 })
        {
            DenoiseSettings settings;
            settings.backwardInit = backward;
            // Seeding the noise by length gives each length its own signal.
            auto x = test::whiteNoise (length, 0.05f, (std::uint32_t) length);
            // An infinite sample at length / 3, index 0 for one sample, checks that the in-place
            // path reads it as zero as the copying path does.
            x[(size_t) length / 3] = std::numeric_limits<float>::infinity();
            const auto expected = reduceNoise (window, x.data(), length, profile, settings, {});
            reduceNoiseInPlace (window, x.data(), length, profile, settings, {});
            // memcmp compares bit patterns, so even a signed zero or rounding difference would
            // fail.
            ASSERT_EQ (0, std::memcmp (x.data(), expected.data(), sizeof (float) * (size_t) length))
                << "length " << length << (backward ? ", backward pre-pass" : "");
        }
    }
    auto y = test::whiteNoise (3000, 0.05f, 4);
    NoiseProfile wrongSize;
    wrongSize.power.resize (1024);
    reduceNoiseInPlace (window, y.data(), 3000, wrongSize, {}, {});
    // A profile of the wrong size zeroes the buffer in place, as reduceNoise returns zeros.
    EXPECT_EQ (y, std::vector<float> (3000, 0.0f));
}
