/*
 * Tests the de-esser through planDeEss, which derives framing, bin ranges, band weights and
 * smoothing coefficients, and deEss, which processes a float buffer in place. The plan tests pin
 * the 48 kHz numbers and list settings and inputs that make a plan invalid; for every such case
 * deEss must leave the buffer untouched. twoPassReference rebuilds the processing from the plan
 * with analyseFrame and synthesiseFrame, and the fused deEss must match it to 1e-6. Other tests
 * check the cut on a loud sibilant burst, bit-identical passthrough when no frame is reduced,
 * zeroing of non-finite samples, and that nothing is written past the given length.
 */
#include "dsp/DeEsser.h"
#include "dsp/AnalysisGrid.h"
#include "tests/support/FailureArtifacts.h"
#include "tests/support/SpeechLike.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

using namespace qarn::offline;

namespace
{
constexpr double rate = 48000.0;

// Comparing bytes, unlike float ==, treats a NaN as equal to the same NaN and tells +0 from -0, so
// a buffer with NaNs can still count as unchanged.
bool bitIdentical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// x is taken by value, so the caller's vector stays as it was and the processed copy is returned.
std::vector<float> deEssed (std::vector<float> x, const DeEssSettings& s = {}, double sampleRate = rate)
{
    deEss (x.data(), (int) x.size(), sampleRate, s);
    return x;
}

// White noise limited to [lowHz, highHz] by zeroing every other bin of one
// long transform.
std::vector<float> bandNoise (int length, float rms, double lowHz, double highHz, std::uint32_t seed)
{
    // The size is the smallest power of two that is at least length, and at least 2; for example,
    // length 3000 gives 4096.
    int size = 2;
    while (size < length)
        size *= 2;
    auto x = test::whiteNoise (size, 1.0f, seed);
    RealFft fft (size);
    std::vector<Complex> spectrum ((size_t) fft.numBins());
    fft.forward (x.data(), spectrum.data());
    for (int k = 0; k < fft.numBins(); ++k)
    {
        // Bin k sits at k * rate / size Hz; rate is the fixed 48 kHz here, so the band is only
        // right for that rate.
        const double hz = k * rate / size;
        if (hz < lowHz || hz > highHz)
            spectrum[(size_t) k] = 0.0f;
    }
    fft.inverse (spectrum.data(), x.data());
    // Only the first length samples of the inverse transform are kept, and the next lines scale
    // them to the requested RMS exactly.
    x.resize ((size_t) length);
    const auto scale = (float) (rms / test::rms (x));
    for (auto& v : x)
        v *= scale;
    return x;
}

// The de-esser as the two passes it is described by: detection of every
// frame's reduction first, then a second analysis of every frame, reduction and
// resynthesis. The fast version fuses the passes and must give the same output.
std::vector<float> twoPassReference (std::vector<float> x, const DeEssSettings& s)
{
    // An invalid plan returns the input unchanged, as deEss does.
    const auto plan = planDeEss ((int) x.size(), rate, s);
    if (! plan.valid)
        return x;
    // The input starts after leadPad zeros, and non-finite samples are read as 0, so the analysis
    // never sees a NaN or infinity.
    std::vector<float> padded ((size_t) plan.paddedLength, 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
        padded[(size_t) plan.leadPad + n] = std::isfinite (x[n]) ? x[n] : 0.0f;

    FrameTransform t (plan.fftSize);
    const auto power = [&] (int first, int last)
    {
        double sum = 0.0;
        for (int l = first; l <= last; ++l)
            sum += std::norm (t.spectrum[(size_t) l]);
        return sum;
    };

    std::vector<float> reduction ((size_t) plan.numFrames);
    // r carries the smoothed reduction from frame to frame: it moves toward the target e by
    // attackCoef when rising and by releaseCoef when falling. With attackCoef 0.811 and a target
    // of 6 dB, the first frame gives about 4.87 dB. Values under 0.001 snap to 0, so a release
    // ends at exactly 0.
    float r = 0.0f;
    for (int k = 0; k < plan.numFrames; ++k)
    {
        analyseFrame (plan.window, padded.data() + (size_t) k * plan.hopSize, t);
        const double a = power (plan.bandFirstBin, plan.bandLastBin), b = power (plan.refFirstBin, plan.refLastBin);
        float e = 0.0f;
        // Below the energy threshold, or with no reference power, e stays 0, and the logarithm
        // never sees a zero.
        if (a > plan.energyThreshold && b > 0.0)
        {
            // Both powers are turned into per-bin averages (1/128 and 1/17 at 48 kHz) before the
            // dB ratio. With slope 0.75 and a 6 dB cap, an excess of 4 dB gives 3 dB and an excess
            // of 8 dB reaches the 6 dB cap.
            const double excess = 10.0 * std::log10 ((plan.bandBinScale * a) / (plan.refBinScale * b)) - s.thresholdDb;
            if (excess > 0.0)
                e = (float) std::min ((double) plan.maxReductionDb, plan.slope * excess);
        }
        r += (e - r) * (e > r ? plan.attackCoef : plan.releaseCoef);
        if (r < 0.001f)
            r = 0.0f;
        reduction[(size_t) k] = r;
    }
    // When no frame is reduced, the input goes back untouched, non-finite samples included, which
    // is what the passthrough tests rely on.
    if (std::all_of (reduction.begin(), reduction.end(), [] (float v) { return v <= 0.0f; }))
        return x;

    // The output is built by overlap-add, with a separate sum of window weights used to normalise
    // each sample afterwards.
    std::vector<float> out ((size_t) plan.paddedLength, 0.0f), weight ((size_t) plan.paddedLength, 0.0f);
    for (int k = 0; k < plan.numFrames; ++k)
    {
        analyseFrame (plan.window, padded.data() + (size_t) k * plan.hopSize, t);
        // Each bin gets the gain 10^(-w * r / 20), where w is its band weight; w 1 and r 6 dB give
        // about 0.501, while bins of weight 0 and unreduced frames are skipped.
        for (int l = plan.bandFirstBin; l <= plan.bandLastBin && reduction[(size_t) k] > 0.0f; ++l)
            if (plan.bandWeights[(size_t) l] > 0.0f)
                t.spectrum[(size_t) l] *=
                    (float) std::pow (10.0, -plan.bandWeights[(size_t) l] * reduction[(size_t) k] / 20.0);
        synthesiseFrame (plan.window, t, out.data() + (size_t) k * plan.hopSize,
                         weight.data() + (size_t) k * plan.hopSize);
    }
    // Samples are read back from the leadPad offset; a weight at or under 1e-8, or a non-finite
    // result, gives 0.
    for (size_t n = 0; n < x.size(); ++n)
    {
        const size_t at = (size_t) plan.leadPad + n;
        const float v = weight[at] > 1e-8f ? out[at] / weight[at] : 0.0f;
        x[n] = std::isfinite (v) ? v : 0.0f;
    }
    return x;
}
} // namespace

//==============================================================================
TEST (DeEssPlan, FramingBandsAndCoefficientsAt48kHz)
{
    // At 48 kHz, the hop is 240 (5 ms) and the frame is 960 (20 ms), padded to the next power of
    // two, 1024, which gives 1024 / 2 + 1 = 513 bins. Each bin is 46.875 Hz wide, so the band is
    // 86..213 (128 bins, about 4.03 to 9.98 kHz) and the reference is 5..21 (17 bins, the two bin
    // scales). A 1-sample input gives (1 - 1 + 960) / 240 = 4 frames, the same formula the second
    // plan checks.
    const auto plan = planDeEss (1, rate, {});
    ASSERT_TRUE (plan.valid);
    EXPECT_EQ (plan.hopSize, 240);
    EXPECT_EQ (plan.frameLength, 960);
    EXPECT_EQ (plan.fftSize, 1024);
    EXPECT_EQ (plan.numBins, 513);
    EXPECT_EQ (plan.leadPad, 720);
    EXPECT_EQ (plan.numFrames, 4) << "a 1-sample input gives 4 frames";
    EXPECT_EQ (plan.paddedLength, 3 * 240 + 960);
    EXPECT_EQ (plan.bandFirstBin, 86);
    EXPECT_EQ (plan.bandLastBin, 213);
    EXPECT_EQ (plan.refFirstBin, 5);
    EXPECT_EQ (plan.refLastBin, 21);
    EXPECT_DOUBLE_EQ (plan.bandBinScale, 1.0 / 128.0);
    EXPECT_DOUBLE_EQ (plan.refBinScale, 1.0 / 17.0);
    EXPECT_DOUBLE_EQ (plan.energyScale, 4.0 / 983040.0);
    EXPECT_NEAR (plan.attackCoef, 0.81112f, 1e-5f);
    EXPECT_NEAR (plan.releaseCoef, 0.22120f, 1e-5f);
    EXPECT_EQ (plan.slope, 0.75f);
    EXPECT_EQ (plan.maxReductionDb, 6.0f);
    EXPECT_NEAR (plan.energyThreshold, 7.7716e-5f, 1e-8f);

    ASSERT_EQ (plan.window.size(), 960u);
    EXPECT_EQ (plan.window[0], 0.0f);
    EXPECT_EQ (plan.window[480], 1.0f);

    const auto longer = planDeEss (48000, rate, {});
    EXPECT_EQ (longer.numFrames, (48000 - 1 + 960) / 240);
    EXPECT_EQ (longer.paddedLength, (longer.numFrames - 1) * 240 + 960);
}

TEST (DeEssPlan, BandWeightsTaperOver500HzAtBothEdges)
{
    struct Case
    {
        int bin;
        float weight;
    };
    // Bin j sits at j * 46.875 Hz.
    const Case cases[] = { { 0, 0.0f },         { 21, 0.0f },  { 85, 0.0f },  { 86, 0.0096074f }, { 91, 0.54901f },
                           { 95, 0.97847f },    { 96, 1.0f },  { 150, 1.0f }, { 202, 1.0f },      { 203, 0.99759f },
                           { 213, 0.0024076f }, { 214, 0.0f }, { 400, 0.0f }, { 512, 0.0f } };
    const auto plan = planDeEss (1000, rate, {});
    ASSERT_EQ (plan.bandWeights.size(), 513u);
    for (const auto& c : cases)
        EXPECT_NEAR (plan.bandWeights[(size_t) c.bin], c.weight, 1e-4f) << "bin " << c.bin;
    // Every bin outside 86..213 must have weight exactly 0, not just the listed ones.
    for (int j = 0; j < 513; ++j)
    {
        if (j < 86 || j > 213)
        {
            EXPECT_EQ (plan.bandWeights[(size_t) j], 0.0f) << "bin " << j << " lies outside the band";
        }
    }
}

TEST (DeEssPlan, InvalidSettingsAndInputsLeaveTheSamplesUntouched)
{
    struct Case
    {
        const char* name;
        int length;
        double sampleRate;
        DeEssSettings settings;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case starts from the default settings and changes only the one field its lambda
    // touches.
    const auto with = [] (auto change)
    {
        DeEssSettings s;
        change (s);
        return s;
    };
    const Case cases[] = {
        { "amount 0", 48000, rate, with ([] (auto& s) { s.amount = 0.0f; }) },
        { "amount NaN", 48000, rate, with ([&] (auto& s) { s.amount = nan; }) },
        { "ratio 1", 48000, rate, with ([] (auto& s) { s.ratio = 1.0f; }) },
        { "ratio below 1", 48000, rate, with ([] (auto& s) { s.ratio = 0.5f; }) },
        { "ratio NaN", 48000, rate, with ([&] (auto& s) { s.ratio = nan; }) },
        { "ratio infinite", 48000, rate, with ([] (auto& s) { s.ratio = std::numeric_limits<float>::infinity(); }) },
        { "inverted band", 48000, rate, with ([] (auto& s) { s.bandLowHz = 10000.0f, s.bandHighHz = 4000.0f; }) },
        { "band above Nyquist", 48000, rate, with ([] (auto& s) { s.bandLowHz = 30000.0f, s.bandHighHz = 40000.0f; }) },
        { "negative band edge", 48000, rate, with ([] (auto& s) { s.bandLowHz = -10.0f; }) },
        { "inverted reference", 48000, rate,
          with ([] (auto& s) { s.refBandLowHz = 1000.0f, s.refBandHighHz = 200.0f; }) },
        { "band between two bins", 48000, rate,
          with ([] (auto& s) { s.bandLowHz = 4000.0f, s.bandHighHz = 4010.0f; }) },
        { "rate 0", 48000, 0.0, {} },
        { "negative rate", 48000, -48000.0, {} },
        { "rate NaN", 48000, std::numeric_limits<double>::quiet_NaN(), {} },
        { "rate infinite", 48000, std::numeric_limits<double>::infinity(), {} },
        { "absurd rate", 48000, 1e300, {} },
        { "length 0", 0, rate, {} },
    };

    // Loud sibilance over a quiet tone: every valid plan would reduce it.
    auto x = bandNoise (48000, 0.1f, 5000.0, 7000.0, 4);
    test::addInto (x, test::sine (48000, 500.0, rate, 0.005f));
    // This guard makes the later bit-identical checks meaningful: default settings do change this
    // signal, so unchanged output proves the case did nothing.
    ASSERT_FALSE (bitIdentical (deEssed (x), x)) << "the signal must need de-essing";

    for (const auto& c : cases)
    {
        EXPECT_FALSE (planDeEss (c.length, c.sampleRate, c.settings).valid) << c.name;
        auto y = x;
        deEss (y.data(), c.length, c.sampleRate, c.settings);
        EXPECT_TRUE (bitIdentical (y, x)) << c.name;
    }
    // With a null buffer, the call only has to return.
    deEss (nullptr, 100, rate, {});
}

//==============================================================================
TEST (DeEss, ToneInTheReferenceBandPassesBitIdentical)
{
    // The signal has next to no energy in the sibilance band, so no frame gets a reduction and the
    // early return keeps every sample, noise included.
    auto x = test::sine (96000, 1000.0, rate, 0.5f);
    test::addInto (x, test::whiteNoise (96000, 1e-4f, 3));
    EXPECT_TRUE (bitIdentical (deEssed (x), x));
}

TEST (DeEss, MatchesTheTwoPassDescription)
{
    // Fricative-rich speech with the band boosted, and lone bursts with silence
    // in between, so that attack, release and the return to 0 all happen.
    test::SpeechLikeOptions o;
    o.seconds = 3.0;
    o.seed = 5;
    auto speech = test::speechLike (o);
    auto bursts = std::vector<float> (96000, 0.0f);
    // The bursts at 40000 and 41000 overlap, so the second one overwrites 41000..42999 of the
    // first.
    for (int start : { 10000, 40000, 41000, 70000 })
    {
        const auto b = bandNoise (3000, 0.05f, 4200.0, 9800.0, (std::uint32_t) start);
        std::copy (b.begin(), b.end(), bursts.begin() + start);
    }
    // The faint 300 Hz sine falls in reference bins 5..21, so the reference power is above 0 even
    // in the gaps between bursts.
    test::addInto (bursts, test::sine (96000, 300.0, rate, 0.001f));

    for (const auto& [name, x] : { std::pair { "speech", speech }, std::pair { "bursts", bursts } })
    {
        for (float amount : { 6.0f, 12.0f })
        {
            DeEssSettings s;
            s.amount = amount;
            const auto y = deEssed (x, s);
            const auto expected = twoPassReference (x, s);
            EXPECT_FALSE (bitIdentical (y, x)) << name << ": must be reduced somewhere";
            double worst = 0.0;
            for (size_t n = 0; n < x.size(); ++n)
                worst = std::max (worst, (double) std::abs (y[n] - expected[n]));
            // The fused and two-pass versions are compared to an absolute 1e-6, not bit for bit,
            // which leaves room for rounding differences.
            EXPECT_LT (worst, 1e-6) << name << ", amount " << amount;
            test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y }, { "reference", &expected } }, rate);
        }
    }
}

TEST (DeEss, BurstOfSibilanceOverAQuietToneIsCutByTheMaximum)
{
    // 6 kHz noise far above a quiet 500 Hz tone: the excess is well over
    // 3 + 6 / 0.75 = 11 dB, so the reduction settles at the 6 dB maximum in the
    // interior of the band (weight 1 from 4.5 to 9.5 kHz).
    const int length = 96000;
    const auto tone = test::sine (length, 500.0, rate, 0.005f);
    std::vector<float> sibilance (length, 0.0f);
    const int burstStart = 48000, burstEnd = 72000;
    const auto burst = bandNoise (burstEnd - burstStart, 0.1f, 5000.0, 7000.0, 8);
    std::copy (burst.begin(), burst.end(), sibilance.begin() + burstStart);
    auto x = tone;
    test::addInto (x, sibilance);

    const auto y = deEssed (x);

    // Inside the burst, away from its edges, what is not the tone is 6 dB down.
    const int from = burstStart + 4800, to = burstEnd - 4800;
    std::vector<float> residual (y.size());
    for (size_t n = 0; n < y.size(); ++n)
        residual[n] = y[n] - tone[n];
    const double changeDb =
        test::toDb (test::rms (residual.data() + from, to - from) / test::rms (sibilance.data() + from, to - from));
    EXPECT_NEAR (changeDb, -6.0, 0.2);

    // Before the burst nothing is reduced; long after it the reduction has
    // decayed to nothing: the tone passes through the resynthesis unchanged.
    for (const auto& [start, end] : { std::pair { 0, burstStart - 1000 }, std::pair { burstEnd + 4800, length } })
        for (int n = start; n < end; ++n)
            ASSERT_NEAR (y[(size_t) n], x[(size_t) n], 1e-6f) << "sample " << n;
    test::keepSignalsIfFailed ({ { "input", &x }, { "output", &y } }, rate);
}

TEST (DeEss, NonFiniteSamplesBecomeZeroOnlyWhenSomethingIsReduced)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Reduced: the damaged samples read as 0 and the output is finite.
    auto sibilant = bandNoise (48000, 0.1f, 5000.0, 7000.0, 5);
    test::addInto (sibilant, test::sine (48000, 500.0, rate, 0.005f));
    auto zeroed = sibilant;
    auto damaged = sibilant;
    // The last damaged position, 47999, is the final sample, so the zeroing also covers the end of
    // the buffer.
    for (const auto& [at, bad] : { std::pair { 100, nan }, std::pair { 20000, inf }, std::pair { 47999, -inf } })
    {
        zeroed.at ((size_t) at) = 0.0f;
        damaged.at ((size_t) at) = bad;
    }
    const auto y = deEssed (damaged);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); }));
    // Matching the output for the zeroed copy bit for bit shows that a NaN or an infinity is
    // treated exactly like 0 when a reduction happens.
    EXPECT_TRUE (bitIdentical (y, deEssed (zeroed)));

    // Not reduced: the samples, damaged ones included, stay exactly as they were.
    auto calm = test::sine (48000, 1000.0, rate, 0.5f);
    calm[100] = nan;
    calm[20000] = inf;
    // The calm sine triggers no reduction, so the early return leaves the NaN and the infinity in
    // place, which bitIdentical can confirm byte for byte.
    EXPECT_TRUE (bitIdentical (deEssed (calm), calm));
}

TEST (DeEss, WritesNothingPastTheEndAndKeepsOneSample)
{
    const float sentinel = 12345.0f;
    auto x = bandNoise (20000, 0.1f, 5000.0, 7000.0, 6);
    // The 16 sentinel samples lie past the length handed to deEss, so any write beyond it would
    // show up.
    x.resize (20016, sentinel);
    deEss (x.data(), 20000, rate, {});
    for (size_t n = 20000; n < x.size(); ++n)
        EXPECT_EQ (x[n], sentinel) << "position " << n;

    std::vector<float> one { 0.3f, sentinel };
    // A single sample still gets a valid plan of 4 frames, so the result must be finite and the
    // sentinel after it untouched.
    deEss (one.data(), 1, rate, {});
    EXPECT_TRUE (std::isfinite (one[0]));
    EXPECT_EQ (one[1], sentinel);
}
