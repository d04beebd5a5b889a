/*
 * GoogleTest checks for the offline pop-analysis DSP routines: millisecond and settling-length
 * conversions, the decimated analytic envelope, the short-time power spectrum with its band peak
 * and centroid, the causal band filter, and envelope peak picking. Most expectations come from an
 * independent reference built in the test itself, such as a direct DFT, the bilinear-transformed
 * Butterworth gain, or a naive peak definition. The last group feeds raw float channels with NaN
 * or infinite samples to the piecewise forms (zero-phase band envelope, float spectrum, filtered
 * excerpts). It requires bit-for-bit equality with sanitising the whole channel first and then
 * running the double routines.
 */
#include "dsp/PopAnalysis.h"
#include "dsp/FilterRoutines.h"
#include "dsp/PopEvents.h"
#include "tests/dsp/PopTestSignals.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>

using namespace qarn::offline;

namespace
{
// Widens float test signals to double, since the routines under test here take double vectors.
std::vector<double> toDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// The amplitude is narrowed to float because the shared generator produces float samples, so the
// tone carries only float precision.
std::vector<double> sineD (int n, double hz, double fs, double amplitude)
{
    return toDouble (test::sine (n, hz, fs, (float) amplitude));
}
} // namespace

//==============================================================================
TEST (MsToSamples, RoundsHalvesAwayAndSaturates)
{
    // 20 ms at 48 kHz is exactly 0.020 * 48000 = 960 samples.
    EXPECT_EQ (msToSamples (20.0, 48000.0), 960);
    EXPECT_EQ (msToSamples (0.5, 1000.0), 1); // 0.5 rounds away from zero
    EXPECT_EQ (msToSamples (-0.5, 1000.0), -1);
    // Huge durations clamp to plus or minus 2^30 samples, and NaN yields 0.
    EXPECT_EQ (msToSamples (1.0e30, 48000.0), 1 << 30);
    EXPECT_EQ (msToSamples (-1.0e30, 48000.0), -(1 << 30));
    EXPECT_EQ (msToSamples (std::numeric_limits<double>::quiet_NaN(), 48000.0), 0);
}

TEST (SettlingSamples, TenPeriodsOfTheCutoffAtMostFourMillion)
{
    // Ten periods at 60 Hz and 48 kHz: 10 * 48000 / 60 = 8000 samples.
    EXPECT_EQ (settlingSamples (48000.0, 60.0), 8000);
    // 480000 / 18 = 26666.67 and 480000 / 70 = 6857.14, and both expect the truncated value rather
    // than the rounded one.
    EXPECT_EQ (settlingSamples (48000.0, 18.0), 26666);
    EXPECT_EQ (settlingSamples (48000.0, 70.0), 6857);
    // A tiny cutoff would give billions of samples and is capped at 4000000. A zero cutoff or zero
    // rate gives 0.
    EXPECT_EQ (settlingSamples (48000.0, 1.0e-6), 4000000);
    EXPECT_EQ (settlingSamples (48000.0, 0.0), 0);
    EXPECT_EQ (settlingSamples (0.0, 60.0), 0);
}

//==============================================================================
TEST (AnalyticEnvelope, SteadyToneIsFlatAtItsAmplitudeAwayFromTheEnds)
{
    struct Case
    {
        double fs;
        double hz;
        double amplitude;
    };
    const Case cases[] = { { 48000.0, 40.0, 0.5 },
                           { 48000.0, 200.0, 0.1 },
                           { 44100.0, 60.0, 0.8 },
                           { 16000.0, 25.0, 0.3 },
                           { 500.0, 20.0, 0.2 } };
    for (const auto& c : cases)
    {
        // Two seconds of tone at each rate.
        const int n = (int) (2.0 * c.fs);
        const auto env = analyticEnvelope (sineD (n, c.hz, c.fs, c.amplitude), c.fs);

        // The expected decimation is floor(fs / 1000), at least 1. For example, 48000 gives 48 and
        // an envelope rate of 1000 Hz, while 500 gives 1.
        const int decimation = std::max (1, (int) std::floor (c.fs / 1000.0));
        EXPECT_EQ (env.decimation, decimation) << c.fs;
        EXPECT_DOUBLE_EQ (env.rate, c.fs / decimation) << c.fs;
        // The envelope length is ceil(n / decimation): 96000 samples at 48 give 2000 values.
        ASSERT_EQ ((int) env.values.size(), (n + decimation - 1) / decimation) << c.fs;

        // 30 ms of taper and 3 ms of smoothing at each end, then five periods
        // of the tone: the cut-off tone leaks into negative frequencies, and
        // that error fades with the distance from the ends counted in periods.
        const int edge = (int) std::ceil (0.05 * env.rate + 5.0 * env.rate / c.hz);
        // For 48 kHz and 40 Hz: rate 1000, edge = ceil(50 + 125) = 175, so values 175 to 1824 must
        // lie within 0.5% of 0.5.
        for (int i = edge; i < (int) env.values.size() - edge; ++i)
            ASSERT_NEAR (env.values[(size_t) i], c.amplitude, 0.005 * c.amplitude)
                << "fs " << c.fs << " tone " << c.hz << " at envelope sample " << i;
    }
}

TEST (AnalyticEnvelope, OneSampleIsItsMagnitudeAndDegenerateInputIsEmpty)
{
    // A lone sample yields its absolute value, including for negative input and zero.
    for (double v : { 0.5, -0.25, 0.0 })
    {
        const auto env = analyticEnvelope ({ v }, 48000.0);
        ASSERT_EQ (env.values.size(), 1u);
        EXPECT_NEAR (env.values[0], std::abs (v), 1e-7);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE (analyticEnvelope ({}, 48000.0).values.empty());
    // A zero, negative, NaN or infinite rate yields an empty envelope even for valid samples.
    for (double fs : { 0.0, -48000.0, nan, inf })
        EXPECT_TRUE (analyticEnvelope ({ 0.1, 0.2 }, fs).values.empty()) << fs;
}

TEST (AnalyticEnvelope, NonFiniteInputGivesZerosNotNaN)
{
    // One infinite sample in a constant 0.1 s signal must leave every envelope value finite and
    // non-negative, not only those away from it.
    std::vector<double> x (4800, 0.1);
    x[2400] = std::numeric_limits<double>::infinity();
    const auto env = analyticEnvelope (x, 48000.0);
    ASSERT_FALSE (env.values.empty());
    for (double v : env.values)
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0);
}

//==============================================================================
TEST (ShortTimeSpectrum, FrameAndTransformSizesFollowTheRate)
{
    struct Case
    {
        double fs;
        int frame;
        int fft;
    };
    // Frames are 0.12 s of the rate (5760, 5292, 960), and the transform is the next power of two.
    // At 100 Hz the frame is 64, where 0.12 s would give 12.
    const Case cases[] = { { 48000.0, 5760, 8192 }, { 44100.0, 5292, 8192 }, { 8000.0, 960, 1024 }, { 100.0, 64, 64 } };
    for (const auto& c : cases)
    {
        ShortTimeSpectrum s (c.fs);
        EXPECT_EQ (s.frameLength(), c.frame) << c.fs;
        EXPECT_DOUBLE_EQ (s.binHz(), c.fs / c.fft) << c.fs;
        // Power holds bins 0 through fft / 2 inclusive, for example 4097 for an 8192 transform.
        EXPECT_EQ ((int) s.power().size(), c.fft / 2 + 1) << c.fs;
    }
}

TEST (ShortTimeSpectrum, PowerMatchesADirectDftOfTheWindowedFrame)
{
    const double fs = 48000.0;
    const auto signal = toDouble (test::whiteNoise (20000, 0.3f, 11u));
    ShortTimeSpectrum spectrum (fs);
    // At 48 kHz the 5760-sample frame is padded to 8192, so the reference DFT uses that size.
    const int length = spectrum.frameLength(), fftSize = 8192;

    // Middle, hanging over the start, hanging over the end.
    for (int position : { 10000, 100, 19990 })
    {
        spectrum.spectrumAt (signal, position);
        // The bins include DC (0) and Nyquist (4096).
        for (int k : { 0, 7, 150, 4096 })
        {
            std::complex<double> sum;
            for (int j = 0; j < length; ++j)
            {
                // The frame is centred on position. At 10000 it spans 7120 to 12879, and samples
                // outside the signal are skipped, which treats them as zeros.
                const int at = position - length / 2 + j;
                if (at < 0 || at >= (int) signal.size())
                    continue;
                // Hann window divided by length, not length - 1, which is the periodic form.
                const double w = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * j / length));
                // Evaluating at fftSize resolution makes this equal to the DFT of the frame
                // zero-padded to 8192.
                sum += w * signal[(size_t) at] * std::polar (1.0, -2.0 * std::numbers::pi * k * j / fftSize);
            }
            const double expected = std::norm (sum);
            // A relative tolerance, plus a small absolute floor for near-empty bins.
            EXPECT_NEAR (spectrum.power()[(size_t) k], expected, 1e-4 * expected + 1e-6)
                << "position " << position << " bin " << k;
        }
    }
}

TEST (ShortTimeSpectrum, BandPeakFindsTheStrongestBinOrNothing)
{
    // binHz = 48000 / 8192 ≈ 5.86 Hz, so the tones sit exactly on bins 10 (58.6 Hz) and 30 (175.8
    // Hz).
    const double fs = 48000.0, binHz = fs / 8192.0;
    ShortTimeSpectrum spectrum (fs);
    auto signal = sineD (20000, 10 * binHz, fs, 0.5);
    const auto weak = sineD (20000, 30 * binHz, fs, 0.05);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += weak[i];
    spectrum.spectrumAt (signal, 10000);

    struct Case
    {
        double lo, hi;
        double expectedHz;
    };
    // 18 to 90 Hz covers bins 4 to 15. 150 to 200 Hz covers bins 26 to 34, which holds bin 30 but
    // not bin 10. Between 1 and 2 Hz lie neither bin 0 nor bin 1 (5.86 Hz). A frequency of -1
    // marks "no peak".
    const Case cases[] = {
        { 18.0, 90.0, 10 * binHz },   // the strong tone
        { 150.0, 200.0, 30 * binHz }, // only the weak one in range
        { 1.0, 2.0, -1.0 },           // no bin between 1 and 2 Hz
        { 90.0, 18.0, -1.0 },         // reversed band
    };
    for (const auto& c : cases)
    {
        const auto peak = spectrum.bandPeak (c.lo, c.hi);
        EXPECT_DOUBLE_EQ (peak.frequencyHz, c.expectedHz) << c.lo << "-" << c.hi;
        if (c.expectedHz < 0.0)
        {
            EXPECT_EQ (peak.power, 0.0) << c.lo << "-" << c.hi;
        }
    }

    // A band reaching past Nyquist is clipped to the last bin.
    const auto high = spectrum.bandPeak (23000.0, 1.0e9);
    // The band is cut at Nyquist, so the peak must land between 23000 Hz and 24000 Hz.
    EXPECT_GE (high.frequencyHz, 23000.0);
    EXPECT_LE (high.frequencyHz, fs / 2.0);

    // Equal powers: the first bin of the band.
    spectrum.spectrumAt (std::vector<double> (20000, 0.0), 10000);
    // With an all-zero spectrum every bin ties, and the first bin of 18 to 90 Hz is bin 4 (23.4
    // Hz).
    EXPECT_DOUBLE_EQ (spectrum.bandPeak (18.0, 90.0).frequencyHz, 4 * binHz);
    EXPECT_EQ (spectrum.centroid (10.0, 400.0), -1.0); // no power at all
}

TEST (ShortTimeSpectrum, CentroidIsThePowerWeightedMeanFrequency)
{
    const double fs = 48000.0, binHz = fs / 8192.0;
    ShortTimeSpectrum spectrum (fs);
    auto signal = sineD (20000, 10 * binHz, fs, 0.5);
    const auto second = sineD (20000, 40 * binHz, fs, 0.5);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += second[i];
    spectrum.spectrumAt (signal, 10000);
    // Equal tones at bins 10 and 40 put the centroid at bin 25, about 146.5 Hz. The 10 to 100 Hz
    // band excludes bin 40 (234 Hz) and leaves bin 10.
    EXPECT_NEAR (spectrum.centroid (10.0, 400.0), 25 * binHz, 0.5);
    EXPECT_NEAR (spectrum.centroid (10.0, 100.0), 10 * binHz, 0.5);
}

TEST (ShortTimeSpectrum, PositionsAtAndBeyondTheEndsReadZeros)
{
    ShortTimeSpectrum spectrum (48000.0);
    // Frames entirely before, at, or far past a one-sample signal must give finite power.
    for (int position : { -100000, 0, 1, 100000 })
    {
        spectrum.spectrumAt ({ 0.5 }, position);
        for (double p : spectrum.power())
            ASSERT_TRUE (std::isfinite (p));
    }
    spectrum.spectrumAt ({ 0.5 }, 100000);
    // At position 100000 the frame never reaches the sample, so even DC power is exactly 0.
    EXPECT_EQ (spectrum.power()[0], 0.0);
}

//==============================================================================
namespace
{
// One pass of a Butterworth low-pass times high-pass, from the bilinear-
// transformed analog response.
double causalBandGainDb (double fs, double lowHz, double highHz, double hz, int order)
{
    // These are prewarped frequencies. Each half has Butterworth magnitude squared 1 / (1 +
    // r^(2N)), so at a cutoff r = 1 and that half loses 3.01 dB.
    const double t = std::tan (std::numbers::pi * hz / fs);
    const double lp = t / std::tan (std::numbers::pi * highHz / fs);
    const double hp = std::tan (std::numbers::pi * lowHz / fs) / t;
    return -10.0 * std::log10 (1.0 + std::pow (lp, 2 * order)) - 10.0 * std::log10 (1.0 + std::pow (hp, 2 * order));
}
} // namespace

TEST (CausalBandFilter, GainFollowsOnePassOfTheBand)
{
    const double fs = 48000.0;
    struct Case
    {
        double hz;
        double toleranceDb;
    };
    // 300 Hz sits mid-band with the tightest tolerance. The cutoffs (70 Hz and 1000 Hz) and the
    // far skirts (25 Hz and 5000 Hz) allow more.
    const Case cases[] = { { 300.0, 0.01 }, { 70.0, 0.05 }, { 1000.0, 0.05 }, { 25.0, 0.2 }, { 5000.0, 0.2 } };
    for (const auto& c : cases)
    {
        auto x = sineD (48000, c.hz, fs, 0.5);
        // Only the second half of the second is measured, so the start-up transient does not enter
        // the gain.
        const double before = meanSquare (x, 24000, 48000);
        causalBandFilter (x, fs, 70.0, 1000.0, 4);
        const double gainDb = 10.0 * std::log10 (meanSquare (x, 24000, 48000) / before);
        EXPECT_NEAR (gainDb, causalBandGainDb (fs, 70.0, 1000.0, c.hz, 4), c.toleranceDb) << c.hz << " Hz";
    }
}

TEST (CausalBandFilter, OutputNeverDependsOnLaterInput)
{
    // The pre-roll reads x[1 ... 6857] (ten periods of 70 Hz); past that the
    // filter is strictly causal.
    const int n = 48000, cut = 20000;
    auto a = toDouble (test::whiteNoise (n, 0.3f, 5u));
    // b matches a before cut, then is scaled and offset from cut onward.
    auto b = a;
    for (int i = cut; i < n; ++i)
        b[(size_t) i] = -3.0 * b[(size_t) i] + 0.25;
    causalBandFilter (a, 48000.0, 70.0, 1000.0, 4);
    causalBandFilter (b, 48000.0, 70.0, 1000.0, 4);
    for (int i = 0; i < cut; ++i)
        ASSERT_EQ (a[(size_t) i], b[(size_t) i]) << "sample " << i;
    // This confirms the change does reach the output soon after cut, so the equality above is not
    // vacuous.
    EXPECT_NE (a[(size_t) cut + 10], b[(size_t) cut + 10]);
}

TEST (CausalBandFilter, PreRollLetsTheFilterStartSettled)
{
    // A constant is removed by the high-pass; without the reflected pre-roll the
    // first samples would carry the full step.
    std::vector<double> x (24000, 0.5);
    causalBandFilter (x, 48000.0, 70.0, 1000.0, 4);
    // Every one of the 24000 samples, including the first, must stay below 1e-3.
    for (int i = 0; i < 24000; ++i)
        ASSERT_LT (std::abs (x[(size_t) i]), 1e-3) << "sample " << i;
}

TEST (CausalBandFilter, DegenerateInputIsLeftAlone)
{
    std::vector<double> empty, one { 0.7 };
    causalBandFilter (empty, 48000.0, 70.0, 1000.0, 4);
    causalBandFilter (one, 48000.0, 70.0, 1000.0, 4);
    EXPECT_TRUE (empty.empty());
    EXPECT_EQ (one, std::vector<double> { 0.7 });

    const auto noise = toDouble (test::whiteNoise (1000, 0.3f, 2u));
    auto untouched = noise;
    // A 0 Hz low cutoff and a 22800 Hz high cutoff are both rejected, so the noise passes
    // bit-identical.
    causalBandFilter (untouched, 48000.0, 0.0, 0.95 * 24000.0, 4); // both cutoffs out of range
    EXPECT_EQ (untouched, noise);
}

//==============================================================================
namespace
{
// The definition, checked value by value.
std::vector<int> naivePeaks (const std::vector<double>& env, int h)
{
    // A peak is a positive value strictly above every earlier value within h and at least every
    // later value within h. On a plateau, therefore, only its first sample qualifies.
    const int n = (int) env.size();
    std::vector<int> peaks;
    for (int u = 0; u < n; ++u)
    {
        bool peak = env[(size_t) u] > 0.0;
        for (int i = std::max (0, u - h); peak && i < u; ++i)
            peak = env[(size_t) u] > env[(size_t) i];
        for (int i = u + 1; peak && i <= std::min (u + h, n - 1); ++i)
            peak = env[(size_t) u] >= env[(size_t) i];
        if (peak)
            peaks.push_back (u);
    }
    return peaks;
}
} // namespace

TEST (EnvelopePeaks, SmallCasesAndPlateaus)
{
    struct Case
    {
        std::vector<double> env;
        int h;
        std::vector<int> peaks;
    };
    // In {3, 0, 3} with h = 2, index 2 fails against the equal index 0 on its left. In {3, 0, 0,
    // 3} the two threes are 3 apart, beyond h.
    const Case cases[] = {
        { { 0, 1, 3, 3, 1, 0 }, 2, { 2 } }, // plateau: the first sample wins
        { { 3, 0, 3 }, 2, { 0 } },          // equal later value within reach
        { { 3, 0, 0, 3 }, 2, { 0, 3 } },    // equal values just out of reach
        { { 0, 0, 0 }, 1, {} },             // silence has no peak
        { { 0.5 }, 40, { 0 } },
        { {}, 40, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (envelopePeaks (c.env, c.h), c.peaks);
}

TEST (EnvelopePeaks, AgreeWithTheDefinitionOnRandomEnvelopes)
{
    std::mt19937 rng (17u);
    // Values 0 to 1.5 in steps of 0.25.
    std::uniform_int_distribution<int> level (0, 6); // few levels: many ties
    // h = 1000 exceeds the 600 values, so every window spans the whole envelope.
    for (int h : { 1, 2, 5, 40, 1000 })
    {
        std::vector<double> env (600);
        for (auto& v : env)
            v = level (rng) * 0.25;
        EXPECT_EQ (envelopePeaks (env, h), naivePeaks (env, h)) << "half window " << h;
    }
}

//==============================================================================
// The detector never holds the filtered channel: the envelope, the spectrum
// and the voice band read it in pieces. Each must give exactly what the
// whole-channel form gives, at rates with different decimations, with a
// non-finite sample, and for degenerate channels.
TEST (ZeroPhaseBandEnvelope, EqualsTheEnvelopeOfTheWholeFilteredChannel)
{
    struct Case
    {
        double fs;
        int length;
    };
    // Odd, short and one-sample lengths exercise piece boundaries and degenerate channels at
    // several decimations.
    const Case cases[] = { { 48000.0, 100001 }, { 44100.0, 60000 }, { 8000.0, 9000 }, { 500.0, 3000 }, { 48000.0, 1 } };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.2f, 23u);
        test::addHannBurst (samples, c.length / 2, c.length / 10, 40.0, c.fs, 0.5f);
        samples[(size_t) c.length / 3] = std::numeric_limits<float>::quiet_NaN();
        BiquadSections sections;
        // A fourth-order 18 to 90 Hz band, padded by its settling length (26666 samples at 48
        // kHz).
        designBandSections (c.fs, 18.0, 90.0, 4, sections);
        const int minPad = settlingSamples (c.fs, 18.0);

        // Reference path: sanitise the whole channel, filter it zero-phase, then take its
        // envelope. The piecewise form must match exactly, not approximately.
        auto band = finiteSamples (samples.data(), c.length);
        zeroPhaseFilter (band, sections, minPad);
        const auto expected = analyticEnvelope (band, c.fs);
        const auto env = zeroPhaseBandEnvelope (samples.data(), c.length, c.fs, sections, minPad);
        EXPECT_EQ (env.values, expected.values) << c.fs << " Hz, " << c.length;
        EXPECT_EQ (env.decimation, expected.decimation) << c.fs;
        EXPECT_EQ (env.rate, expected.rate) << c.fs;
    }
}

TEST (ShortTimeSpectrum, FloatChannelEqualsItsFiniteDoubleCopy)
{
    auto samples = test::whiteNoise (20000, 0.3f, 29u);
    samples[10000] = std::numeric_limits<float>::quiet_NaN();
    samples[10001] = -std::numeric_limits<float>::infinity();
    const auto finite = finiteSamples (samples.data(), 20000);
    ShortTimeSpectrum fromFloats (48000.0), fromDoubles (48000.0);
    // Positions before the start, at both ends, and past the end.
    for (int position : { -5000, 0, 10000, 19999, 30000 })
    {
        fromFloats.spectrumAt (samples.data(), 20000, position);
        fromDoubles.spectrumAt (finite, position);
        EXPECT_EQ (fromFloats.power(), fromDoubles.power()) << position;
    }
}

TEST (CausalBandFilterExcerpts, EqualTheWholeChannelFilter)
{
    struct Case
    {
        double fs;
        int length;
        std::vector<SampleRange> ranges;
    };
    // Ranges need not be in order, and results are concatenated in the order given.
    const Case cases[] = {
        { 48000.0, 80000, { { 40000, 45000 }, { 0, 100 }, { 16000, 17000 }, { 79000, 80000 } } },
        { 1000.0, 5000, { { 100, 4000 } } }, // the low-pass half is dropped
        { 100.0, 500, { { 0, 500 } } },      // both halves dropped: left alone
        { 48000.0, 1, { { 0, 1 } } },        // too short to filter: left alone
        { 48000.0, 2, { { 0, 2 } } },
    };
    for (const auto& c : cases)
    {
        auto samples = test::whiteNoise (c.length, 0.3f, 31u);
        // One infinite sample mid-channel, which finiteSamples replaces in the reference.
        samples[(size_t) c.length / 2] = std::numeric_limits<float>::infinity();
        auto whole = finiteSamples (samples.data(), c.length);
        causalBandFilter (whole, c.fs, 70.0, 1000.0, 4);
        std::vector<double> expected;
        for (const auto& r : c.ranges)
            expected.insert (expected.end(), whole.begin() + r.begin, whole.begin() + r.end);
        EXPECT_EQ (causalBandFilterExcerpts (samples.data(), c.length, c.fs, 70.0, 1000.0, 4, c.ranges), expected)
            << c.fs << " Hz, " << c.length;
    }
}
